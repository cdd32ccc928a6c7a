// Screenshots and other artefacts of the scenarios go to $QV_ARTIFACTS (scripts/test.sh
// sets it to test-artifacts/), else to test-artifacts/ at the repository root.
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

export function artifactsDir(): string {
  const dir = process.env.QV_ARTIFACTS || fileURLToPath(new URL('../../test-artifacts', import.meta.url))
  mkdirSync(dir, { recursive: true })
  return dir
}

/** Full path of an artefact file named `name` (e.g. "browser-landing.png"). */
export function artifactPath(name: string): string {
  return join(artifactsDir(), name)
}
