// Offering a built file to the writer: a download in the browser, or on the desktop
// the host's save dialog and a write to the chosen path.
import { bytesToBase64, invoke } from '../../storage/index'

// the object address outlives the click: some web views fetch it only after the click returns
const RELEASE_AFTER_MS = 30_000

/** Makes a temporary object link to the file, clicks it with the file name and releases it. */
export function downloadFile(file: Blob, name: string): void {
  const url = URL.createObjectURL(file)
  const link = document.createElement('a')
  link.href = url
  link.download = name
  link.rel = 'noopener'
  link.style.display = 'none'
  document.body.appendChild(link)
  try {
    link.click()
  } finally {
    link.remove()
    setTimeout(() => URL.revokeObjectURL(url), RELEASE_AFTER_MS)
  }
}

const FILTER_NAMES: Readonly<Record<string, string>> = {
  vorl: 'Quorvel story',
  docx: 'Word document',
  epub: 'EPUB book',
  md: 'Markdown',
}

/**
 * Asks for a place through the host's save dialog (the file name proposed) and writes
 * the file there. Answers the chosen path, or null when the writer cancelled.
 */
export async function saveWithHostDialog(file: Blob, name: string): Promise<string | null> {
  const dot = name.lastIndexOf('.')
  const extension = dot >= 0 ? name.slice(dot + 1) : ''
  const filters = extension ? [{ name: FILTER_NAMES[extension] ?? extension, extensions: [extension] }] : []
  const path = await invoke<string | null>('plugin:dialog|save', { defaultPath: name, filters })
  if (typeof path !== 'string' || path === '') return null
  const data = bytesToBase64(new Uint8Array(await file.arrayBuffer()))
  await invoke<null>('plugin:fs|write_file', { path, data })
  return path
}
