import { describe, expect, it } from 'vitest'
import {
  countWords, EMPTY_DOC, isContentEnvelope, isEncryptionMeta, isSealedEnvelope, isWrappedKey, stampBlockIds,
  unwrapContent, wrapContent,
} from './index'

const t = (text: string, marks?: unknown[]) => (marks ? { type: 'text', text, marks } : { type: 'text', text })
const p = (...content: unknown[]) => ({ type: 'paragraph', content })
const doc = (...content: unknown[]) => ({ type: 'doc', content })

describe('content envelope', () => {
  it('round-trips a document without copying it', () => {
    const d = doc(p(t('hello')))
    const env = wrapContent(d)
    expect(Object.keys(env)).toEqual(['format', 'schema', 'version', 'doc'])
    expect(env).toMatchObject({ format: 'prosemirror', schema: 'quorvel-4', version: 1 })
    expect(unwrapContent(env)).toBe(d)
    expect(unwrapContent(JSON.parse(JSON.stringify(env)))).toEqual(d)
    expect(isContentEnvelope(env)).toBe(true)
  })

  const base = { format: 'prosemirror', schema: 'quorvel-4', version: 1, doc: doc() }
  it.each<[string, unknown, string]>([
    ['null', null, 'Invalid stored content: not an object'],
    ['a list', [base], 'Invalid stored content: not an object'],
    ['other format', { format: 'html' }, 'Unsupported content format: html'],
    ['no format', { schema: 'quorvel-4' }, 'Unsupported content format: undefined'],
    ['newer schema', { ...base, schema: 'quorvel-5' }, 'Unsupported content schema: quorvel-5'],
    ['newer version', { ...base, version: 2 }, 'Content version 2 is newer than this app supports (1)'],
    ['no doc', { ...base, doc: undefined }, 'Invalid stored content: missing doc'],
    ['doc is a list', { ...base, doc: [] }, 'Invalid stored content: missing doc'],
  ])('unwrapContent refuses %s', (_n, value, message) => expect(() => unwrapContent(value)).toThrow(new Error(message)))

  it('reads every schema name and a missing version, which isContentEnvelope refuses', () => {
    for (const schema of ['basic', 'quorvel-1', 'quorvel-2', 'quorvel-3']) expect(unwrapContent({ ...base, schema })).toBe(base.doc)
    const { version: _v, ...noVersion } = base
    expect(unwrapContent(noVersion)).toBe(base.doc)
    expect(isContentEnvelope(noVersion)).toBe(false)
    expect(isContentEnvelope({ ...base, version: 9 })).toBe(true)
  })
})

describe('countWords', () => {
  it.each<[string, unknown, number]>([
    ['marks never split a word', p(t('un'), t('believ', [{ type: 'strong' }]), t('able')), 1],
    ['paragraphs are separated', doc(p(t('one two')), p(t('three'))), 3],
    ['a hard break joins', p(t('one'), { type: 'hard_break' }, t('two')), 1],
    ['a free dash is a word', p(t('wait \u2014 what')), 3],
    ['the empty document', EMPTY_DOC, 0],
    ['blockquote of two paragraphs', { type: 'blockquote', content: [p(t('one')), p(t('two'))] }, 2],
    ['no-break space separates', p(t('two\u00a0words')), 2],
    ['ideographic space and line separator', p(t('a\u3000b\u2028c\ufeffd')), 4],
    ['not a record', 'one two', 0],
  ])('%s', (_n, node, n) => expect(countWords(node)).toBe(n))
})

describe('sealed envelopes and keys', () => {
  const none = { format: 'quorvel-sealed', version: 1, compression: 'gzip', cipher: 'none', data: 'H4sI' }
  const aes = { ...none, cipher: 'aes-256-gcm', iv: 'AAAAAAAAAAAAAAAA' }
  it.each<[string, unknown, boolean]>([
    ['cipher none', none, true],
    ['aes with iv', aes, true],
    ['version 0', { ...none, version: 0 }, true],
    ['none with iv', { ...none, iv: 'x' }, false],
    ['none with null iv', { ...none, iv: null }, false],
    ['aes without iv', { ...none, cipher: 'aes-256-gcm' }, false],
    ['aes with empty iv', { ...aes, iv: '' }, false],
    ['empty data', { ...none, data: '' }, false],
    ['version 2', { ...none, version: 2 }, false],
    ['version as text', { ...none, version: '1' }, false],
    ['deflate', { ...none, compression: 'deflate' }, false],
    ['other cipher', { ...none, cipher: 'rot13' }, false],
    ['a text', 'quorvel-sealed', false],
  ])('isSealedEnvelope: %s', (_n, v, ok) => expect(isSealedEnvelope(v)).toBe(ok))

  const wk = { iv: 'aXY=', data: 'ZGF0YQ==' }
  const meta = { mode: 'password', kdf: { algo: 'PBKDF2-SHA256', iterations: 600000, salt: 'c2FsdA==' }, wrapped_pw: wk }
  const withRecovery = { ...meta, mode: 'password_recovery', recovery: { salt: 'cg==', wrapped_key: wk } }
  const kdf = (over: object) => ({ ...meta, kdf: { ...meta.kdf, ...over } })
  it.each<[string, unknown, boolean]>([
    ['password', meta, true],
    ['password with recovery record', withRecovery, true],
    ['100,000 iterations', kdf({ iterations: 100000 }), true],
    ['10,000,000 iterations', kdf({ iterations: 10000000 }), true],
    ['99,999 iterations', kdf({ iterations: 99999 }), false],
    ['10,000,001 iterations', kdf({ iterations: 10000001 }), false],
    ['600,000.5 iterations', kdf({ iterations: 600000.5 }), false],
    ['empty salt', kdf({ salt: '' }), false],
    ['other kdf', kdf({ algo: 'scrypt' }), false],
    ['password with recovery null', { ...meta, recovery: null }, false],
    ['recovery mode without recovery', { ...meta, mode: 'password_recovery' }, false],
    ['recovery with a bad wrapped key', { ...withRecovery, recovery: { salt: 'cg==', wrapped_key: { iv: '' , data: 'x' } } }, false],
    ['extra members carried', { ...meta, note: 1 }, true],
    ['bad wrapped_pw', { ...meta, wrapped_pw: { iv: 'x' } }, false],
  ])('isEncryptionMeta: %s', (_n, v, ok) => expect(isEncryptionMeta(v)).toBe(ok))

  it('isWrappedKey', () => {
    expect(isWrappedKey(wk)).toBe(true)
    expect(isWrappedKey({ iv: 'x', data: '' })).toBe(false)
    expect(isWrappedKey(null)).toBe(false)
  })
})

describe('stampBlockIds', () => {
  const ids = () => { let n = 0; return () => `new-${++n}` }
  const blk = (type: string, id?: string, content: unknown[] = []) => ({ type, attrs: id === undefined ? {} : { block_id: id }, content })

  it('keeps the first of duplicate ids and stamps the rest', () => {
    const d = doc(blk('paragraph', 'A'), blk('heading', 'A'), blk('blockquote', undefined, [blk('paragraph')]), blk('paragraph', ''), { type: 'horizontal_rule' })
    const out = stampBlockIds(d, { newId: ids() })
    expect(out.content.map((n: any) => n.attrs?.block_id)).toEqual(['A', 'new-1', 'new-2', 'new-3', undefined])
    expect((out.content[2] as any).content[0].attrs).toEqual({}) // nested paragraph untouched
    expect(out.content[0]).toBe(d.content[0])
    expect(d.content[1]).toEqual(blk('heading', 'A')) // the input is not changed
  })

  it('re-issues every id with fresh, and gives an empty list for a document without content', () => {
    const out = stampBlockIds(doc(blk('paragraph', 'A'), blk('paragraph', 'B')), { fresh: true, newId: ids() })
    expect(out.content.map((n: any) => n.attrs.block_id)).toEqual(['new-1', 'new-2'])
    expect(stampBlockIds({ type: 'doc' })).toEqual({ type: 'doc', content: [] })
    const uuid = (stampBlockIds(doc(blk('paragraph'))).content[0] as any).attrs.block_id
    expect(uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/)
  })
})
