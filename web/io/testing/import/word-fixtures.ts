// Word files for the import tests: built with python-docx or converted by LibreOffice
// (headless, with a profile of its own), into a temporary folder per test file.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export interface RunSpec {
  text?: string
  bold?: boolean
  italic?: boolean
  underline?: boolean
  strike?: boolean
  superscript?: boolean
  subscript?: boolean
  /** An external link around the text. */
  href?: string
  /** A link to a bookmark of the document. */
  anchor?: string
  bookmark?: string
  page_break?: boolean
}

export type BlockSpec = { style?: string; runs?: RunSpec[]; page_break_before?: boolean } | { picture: true }

export interface DocxSpec {
  name: string
  styles?: { name: string; bold?: boolean }[]
  blocks: BlockSpec[]
}

// Plain strings: a test page's own URL class is not the one Node's file helpers take.
const HERE = dirname(fileURLToPath(import.meta.url))
const BUILDER = join(HERE, 'make_docx.py')
// Debian's interpreter has python-docx; another one first on PATH may not.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3'
const MAMMOTH_DATA = join(HERE, '../../../../node_modules/mammoth/test/test-data')

export function fixtureDir(): { path: string; remove: () => void } {
  const path = mkdtempSync(join(tmpdir(), 'qv-word-import-'))
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) }
}

/** Builds every file in one run; answers the files' bytes by name. */
export function buildDocxFiles(dir: string, specs: DocxSpec[]): Record<string, Uint8Array> {
  const items = specs.map((s) => ({ path: join(dir, s.name), styles: s.styles ?? [], blocks: s.blocks }))
  execFileSync(PYTHON, [BUILDER], { input: JSON.stringify(items), stdio: ['pipe', 'pipe', 'pipe'] })
  return Object.fromEntries(specs.map((s) => [s.name, new Uint8Array(readFileSync(join(dir, s.name)))]))
}

/** Converts files to .docx with LibreOffice in one run; answers the results' bytes by input name. */
export function libreOfficeToDocx(dir: string, inputs: { name: string; text: string }[]): Record<string, Uint8Array> {
  const paths = inputs.map((i) => {
    const path = join(dir, i.name)
    writeFileSync(path, i.text)
    return path
  })
  const outDir = join(dir, 'lo-out')
  execFileSync(
    'soffice',
    [
      '--headless', '--norestore', `-env:UserInstallation=file://${join(dir, 'lo-profile')}`,
      '--convert-to', 'docx:MS Word 2007 XML', '--outdir', outDir, ...paths,
    ],
    { stdio: ['ignore', 'pipe', 'pipe'], timeout: 120_000 },
  )
  return Object.fromEntries(
    inputs.map((i) => [i.name, new Uint8Array(readFileSync(join(outDir, basename(i.name).replace(/\.[^.]+$/, '.docx'))))]),
  )
}

/** One of the Word files shipped with the converter's own tests. */
export function mammothTestFile(name: string): Uint8Array {
  return new Uint8Array(readFileSync(join(MAMMOTH_DATA, name)))
}
