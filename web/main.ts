// Placeholder entry until the interface lands: hands over from the splash window and
// offers a check of the story-file bridge (a scratch story file, removed afterwards).
import { isDesktopShell, invoke, vorlDb, hostFs, hostPath } from './storage/host'

async function checkStoryFileBridge(): Promise<string> {
  await hostFs.mkdir('vorls', { baseDir: 'AppData', recursive: true })
  const appData = await hostPath.resolveDirectory('AppData')
  const path = await hostPath.join(appData, 'vorls', `bridge-check-${crypto.randomUUID()}.vorl`)
  await vorlDb.open(path)
  try {
    await vorlDb.execute(path, 'CREATE TABLE checks (at INTEGER NOT NULL)')
    const changed = await vorlDb.execute(path, 'INSERT INTO checks (at) VALUES (?)', [Date.now()])
    const rows = await vorlDb.query(path, 'SELECT count(*) AS n, sqlite_version() AS version FROM checks')
    return `Story-file bridge works: ${changed} row written, ${rows[0].n} read back (SQLite ${rows[0].version}).`
  } finally {
    await vorlDb.close(path)
    await hostFs.remove(path)
  }
}

if (isDesktopShell()) {
  invoke('close_splashscreen').catch((e: unknown) => console.error('close_splashscreen failed:', e))
  const button = document.getElementById('bridge-check') as HTMLButtonElement
  const result = document.getElementById('bridge-result') as HTMLElement
  button.hidden = false
  button.addEventListener('click', () => {
    button.disabled = true
    checkStoryFileBridge()
      .then((text) => (result.textContent = text))
      .catch((e: unknown) => (result.textContent = `Story-file bridge failed: ${e instanceof Error ? e.message : String(e)}`))
      .finally(() => (button.disabled = false))
  })
}
