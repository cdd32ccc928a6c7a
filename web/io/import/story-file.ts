// Reading a picked story file (.vorl) or bundle (.json) into a checked portable story bundle.
import { readStoryBundle, readStoryFileImage, type StoryBundle } from '../../story-db/index'
import { checkBundleContent } from './content-check'
import { fileExtension } from './import-kinds'

export interface PickedFile {
  name: string
  bytes: ArrayBuffer | Uint8Array
}

export const INVALID_VORL_MESSAGE = "That file isn't a valid .vorl story"
export const NOT_TEXT_MESSAGE = "That file isn't valid text — expected a story export (.vorl/.json)"
export const NOT_JSON_MESSAGE = "That file isn't valid JSON — expected a story export (.json)"

/** A failure's own message, or null when it carries none. */
export function messageOf(err: unknown): string | null {
  if (typeof err === 'string') return err !== '' ? err : null
  if (typeof err === 'object' && err !== null) {
    const message = (err as { message?: unknown }).message
    if (typeof message === 'string' && message !== '') return message
  }
  return null
}

/** The value itself once the bundle reader accepts it; fails with the reader's message. */
export function assertStoryBundle<T>(value: T): T & StoryBundle {
  readStoryBundle(value)
  return value as T & StoryBundle
}

/**
 * The bundle of a picked file, unchanged (the story interface reads it again on import);
 * fails when its content does not fit the chapter schema.
 */
export async function parseStoryFile(file: PickedFile): Promise<StoryBundle> {
  const bundle = await readPickedFile(file)
  await checkBundleContent(bundle)
  return bundle
}

async function readPickedFile(file: PickedFile): Promise<StoryBundle> {
  if (fileExtension(file.name) === 'vorl') {
    let bundle: StoryBundle
    try {
      bundle = await readStoryFileImage(file.bytes)
    } catch (err) {
      throw new Error(messageOf(err) ?? INVALID_VORL_MESSAGE)
    }
    return assertStoryBundle(bundle)
  }
  let text: string
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(file.bytes)
  } catch {
    throw new Error(NOT_TEXT_MESSAGE)
  }
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    throw new Error(NOT_JSON_MESSAGE)
  }
  return assertStoryBundle(value)
}
