// Moving a story between the device and the signed-in writer's account over the portable
// story bundle: export from the source, check the bundle, import into the target, confirm
// that the new copy holds every chapter with its history, plan notes and the cut bin, and
// only then delete the source. A copy that does not match is removed again.
import type { Story } from '../../storage/index'

export interface MoveOps {
  exportPortableStory(uid: string, storyId: string): Promise<unknown>
  importPortableStory(uid: string, bundle: unknown): Promise<Story>
  deleteStory(uid: string, storyId: string): Promise<unknown>
  /** Fails unless the value is a valid portable story bundle. */
  assertStoryBundle(bundle: unknown): unknown
}

export const INCOMPLETE_COPY_MESSAGE = 'The new copy of the story is not complete, so the story was left where it was.'

type Rec = Record<string, unknown>

const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v)
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : [])
const PLAN_MEMBERS = ['synopsis', 'notes', 'meta', 'color'] as const

function revisionKeys(pack: unknown): string[] {
  return list(isRec(pack) ? pack.revisions : undefined)
    .map((r) => (isRec(r) ? `${String(r.block_id)}:${String(r.rev_no)}` : ''))
    .sort()
}

function chapterShape(chapter: unknown): string {
  const c = isRec(chapter) ? chapter : {}
  const pack = isRec(c.pack) ? c.pack : {}
  const plan: Rec = {}
  for (const key of PLAN_MEMBERS) if (c[key] !== undefined && c[key] !== null) plan[key] = c[key]
  return JSON.stringify({
    kind: c.kind,
    revisions: revisionKeys(pack),
    manifests: list(pack.manifests).length,
    passes: list(pack.passes).length,
    packPlan: typeof pack.plan === 'string' ? pack.plan : null,
    plan,
  })
}

function cutIds(bundle: Rec): string[] {
  const pack = isRec(bundle.story_pack) ? bundle.story_pack : {}
  return list(pack.cuts)
    .map((c) => (isRec(c) ? String(c.id) : ''))
    .sort()
}

/** True when the copy's bundle holds what the source's does: chapters in order with their history and plans, and the cuts. */
export function sameStoryContent(source: unknown, copy: unknown): boolean {
  if (!isRec(source) || !isRec(copy)) return false
  const a = list(source.chapters)
  const b = list(copy.chapters)
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (chapterShape(a[i]) !== chapterShape(b[i])) return false
  const have = new Set(cutIds(copy))
  return cutIds(source).every((id) => have.has(id))
}

/**
 * Moves one story from workspace `from` to workspace `to`; answers the new copy. Steps done
 * before a failure stay done, except that a copy found incomplete is removed.
 */
export async function moveStory(ops: MoveOps, from: string, to: string, storyId: string): Promise<Story> {
  const bundle = await ops.exportPortableStory(from, storyId)
  ops.assertStoryBundle(bundle)
  const copy = await ops.importPortableStory(to, bundle)
  const written = await ops.exportPortableStory(to, copy.id)
  if (!sameStoryContent(bundle, written)) {
    await ops.deleteStory(to, copy.id).catch((error: unknown) => console.error('Removing the incomplete copy failed:', error))
    throw new Error(INCOMPLETE_COPY_MESSAGE)
  }
  await ops.deleteStory(from, storyId)
  return copy
}
