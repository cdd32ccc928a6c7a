// The real tools the export tests open files with: EPUBCheck, LibreOffice (headless,
// with a private profile) and python-docx. Installed by scripts/setup.sh.
import { execFile } from 'node:child_process'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'

const run = promisify(execFile)
const EPUBCHECK_JAR = '/usr/share/java/epubcheck.jar'
// the system Python, which has python-docx (a pyenv shim may come first on PATH)
const PYTHON = '/usr/bin/python3'
const DOCX_REPORT = join(import.meta.dirname, 'docx-report.py')

export interface Scratch {
  dir: string
  write(name: string, file: Blob): Promise<string>
  remove(): Promise<void>
}

export async function scratchDir(): Promise<Scratch> {
  const dir = await mkdtemp(join(tmpdir(), 'qv-export-'))
  return {
    dir,
    async write(name, file) {
      const path = join(dir, name)
      await writeFile(path, new Uint8Array(await file.arrayBuffer()))
      return path
    },
    remove: () => rm(dir, { recursive: true, force: true }),
  }
}

/** EPUBCheck's report; `errors` counts fatal errors and errors. */
export async function epubcheck(path: string): Promise<{ errors: number; report: string }> {
  const result = await run('java', ['-jar', EPUBCHECK_JAR, path], { maxBuffer: 1 << 24 }).catch(
    (e: { stdout?: string; stderr?: string }) => ({ stdout: e.stdout ?? '', stderr: e.stderr ?? '' }),
  )
  const report = `${result.stdout}\n${result.stderr}`
  const counts = /Messages: (\d+) fatals? \/ (\d+) errors?/.exec(report)
  if (!counts) throw new Error(`EPUBCheck gave no summary:\n${report}`)
  return { errors: Number(counts[1]) + Number(counts[2]), report }
}

/** Converts with LibreOffice and answers the PDF's bytes. */
export async function libreOfficePdf(path: string, scratch: Scratch): Promise<Uint8Array> {
  const profile = join(scratch.dir, 'lo-profile')
  const out = join(scratch.dir, 'pdf')
  await run('soffice', [`-env:UserInstallation=file://${profile}`, '--headless', '--convert-to', 'pdf', '--outdir', out, path], {
    timeout: 180_000,
  })
  const name = path.slice(path.lastIndexOf('/') + 1).replace(/\.[^.]+$/, '.pdf')
  return new Uint8Array(await readFile(join(out, name)))
}

/** Page objects of a PDF that LibreOffice wrote (its page dictionaries are not compressed). */
export function pdfPageCount(pdf: Uint8Array): number {
  return (new TextDecoder('latin1').decode(pdf).match(/\/Type\s*\/Page(?![s\w])/g) ?? []).length
}

export interface DocxRun {
  text: string
  bold: boolean
  italic: boolean
  underline: string | null
  strike: boolean
  subscript: boolean
  superscript: boolean
  font: string | null
  break: boolean
  link: string | null
}

export interface DocxParagraph {
  style: string
  text: string
  pageBreakBefore: boolean
  alignment: string | null
  firstLine: number | null
  left: number | null
  line: string | null
  lineRule: string | null
  after: string | null
  borderBottom: Record<string, string> | null
  runs: DocxRun[]
}

export interface DocxReport {
  sections: number
  page: { width: number; height: number; margins: number[]; header: number; footer: number; gutter: number }
  styles: Record<string, { name: string; size: number | null; color: string | null; italic: boolean; basedOn: string | null; next: string | null }>
  paragraphs: DocxParagraph[]
}

/** What python-docx reads from the file. */
export async function docxReport(path: string): Promise<DocxReport> {
  const { stdout } = await run(PYTHON, [DOCX_REPORT, path], { maxBuffer: 1 << 24 })
  return JSON.parse(stdout) as DocxReport
}
