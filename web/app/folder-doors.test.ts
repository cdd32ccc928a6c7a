// The build treats each folder's index.ts as free of side effects (vite.config.ts): a
// statement there that does something when the module is evaluated would be dropped from
// the build. Each one may only export: re-exports, types, and functions.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'
import { describe, expect, it } from 'vitest'

const web = fileURLToPath(new URL('..', import.meta.url))

const isExported = (node: ts.Node) => ts.canHaveModifiers(node) && (ts.getModifiers(node) ?? []).some((m) => m.kind === ts.SyntaxKind.ExportKeyword)

/** The statements of `source` that could do something when the module is evaluated. */
function effectfulStatements(source: string): string[] {
  const file = ts.createSourceFile('index.ts', source, ts.ScriptTarget.Latest, true)
  return file.statements
    .filter((s) => {
      if (ts.isExportDeclaration(s) || ts.isInterfaceDeclaration(s) || ts.isTypeAliasDeclaration(s)) return false
      if (ts.isFunctionDeclaration(s)) return !isExported(s)
      if (ts.isVariableStatement(s) && isExported(s))
        return !s.declarationList.declarations.every((d) => d.initializer && (ts.isArrowFunction(d.initializer) || ts.isFunctionExpression(d.initializer)))
      return true
    })
    .map((s) => s.getText(file))
}

const doors = readdirSync(web, { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && readdirSync(join(web, entry.name)).includes('index.ts'))
  .map((entry) => `${entry.name}/index.ts`)

describe('folder doors', () => {
  it('finds the doors of the interface folders', () => {
    expect(doors).toEqual(expect.arrayContaining(['story-db/index.ts', 'storage/index.ts', 'shell/index.ts', 'editor/index.ts', 'io/index.ts', 'accounts/index.ts']))
  })

  it.each(doors)('%s only exports', (door) => {
    expect(effectfulStatements(readFileSync(join(web, door), 'utf8'))).toEqual([])
  })

  it.each([
    ["import './styles.css'", true],
    ["import { a } from './a'\nexport { a }", true],
    ['startSync()', true],
    ["export const ready = load('x')", true],
    ["export { a } from './a'\nexport type { B } from './b'", false],
    ["export const loadScreen = () => import('./Screen.vue')", false],
    ['export function helper() { return 1 }', false],
  ])('tells what a door may hold: %j', (source, effectful) => {
    expect(effectfulStatements(source).length > 0).toBe(effectful)
  })
})
