// The update check through a recording stand-in for the desktop host: the commands sent,
// the dialog texts, and the one console line on every failure.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { decideUpdate } from './versions'
import { useDesktopUpdater } from './desktop-updater'

interface Call {
  cmd: string
  args: Record<string, unknown>
}

const OFFER = { rid: 4, currentVersion: '0.1.3', version: '0.1.4', date: '2026-01-05', body: 'notes', rawJson: {} }
const QUESTION = {
  message: 'Quorvel 0.1.4 is available (you have 0.1.3). Install now?',
  title: 'Update available',
  kind: 'info',
  buttons: ['Yes', 'No'],
}
const INSTALLED = {
  message: 'Update installed. Restart Quorvel to finish updating.',
  title: 'Update installed',
  kind: 'info',
  buttons: ['OK'],
}

let calls: Call[]
let answers: Record<string, (args: Record<string, unknown>) => unknown>
let consoleError: ReturnType<typeof vi.spyOn>

function installHost() {
  window.__QV_HOST__ = {
    invoke: async (cmd, args) => {
      calls.push({ cmd, args })
      const answer = answers[cmd]
      if (!answer) throw new Error(`Command ${cmd} not found`)
      return answer(args)
    },
  }
}

beforeEach(() => {
  calls = []
  answers = {}
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
  installHost()
})
afterEach(() => {
  delete window.__QV_HOST__
  consoleError.mockRestore()
})

const check = () => useDesktopUpdater().checkForUpdate()

describe('decideUpdate', () => {
  it.each([
    ['0.1.3', '0.1.10', 'install'],
    ['0.1.3', '0.1.3', 'skip'],
    ['0.1.3', '0.2', 'skip'],
    [' 0.1.3 ', '0.1.4', 'install'],
    ['0.1.3', '0.1.2', 'skip'],
    ['0.1.3', '1.0.0', 'install'],
    ['1.02.3', '1.2.4', 'install'],
    ['0.1.3', 'v0.1.4', 'skip'],
    ['0.1.3', '0.1.4-beta', 'skip'],
    ['0.1.3', '0.1.4.0', 'skip'],
    ['x', '0.1.4', 'skip'],
  ])('%s then %s: %s', (current, offered, action) => {
    expect(decideUpdate(current, offered).action).toBe(action)
  })
})

describe('checkForUpdate', () => {
  it('asks, and on "Yes" downloads, installs and says so', async () => {
    answers['plugin:updater|check'] = () => OFFER
    answers['plugin:dialog|message'] = (args) => (args.buttons as string[])[0]
    answers['plugin:updater|download_and_install'] = () => null
    await check()
    expect(calls).toEqual([
      { cmd: 'plugin:updater|check', args: {} },
      { cmd: 'plugin:dialog|message', args: QUESTION },
      { cmd: 'plugin:updater|download_and_install', args: { onEvent: { __channel: 0 }, rid: 4 } },
      { cmd: 'plugin:dialog|message', args: INSTALLED },
    ])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it.each([
    ['"No"', 'No'],
    ['the dialog dismissed', null],
  ])('downloads nothing after %s', async (_name, answer) => {
    answers['plugin:updater|check'] = () => OFFER
    answers['plugin:dialog|message'] = () => answer
    await check()
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:updater|check', 'plugin:dialog|message'])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it.each([
    ['no update', null],
    ['the same version', { ...OFFER, version: '0.1.3' }],
    ['an older version', { ...OFFER, version: '0.1.2' }],
    ['a version that does not parse', { ...OFFER, version: '0.2' }],
  ])('asks nothing for %s', async (_name, offer) => {
    answers['plugin:updater|check'] = () => offer
    await check()
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:updater|check'])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it('does nothing outside the desktop shell', async () => {
    delete window.__QV_HOST__
    await check()
    expect(calls).toEqual([])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it.each([
    ['the check', 'plugin:updater|check', 'Update check failed: the release endpoint answered HTTP 500'],
    ['the dialog', 'plugin:dialog|message', 'invalid args `kind` for command `message`'],
    [
      'the signature check',
      'plugin:updater|download_and_install',
      "Update refused: the update's signature does not match the downloaded file; nothing was installed",
    ],
  ])('reports a failure of %s on the console only, and never fails', async (_name, failing, text) => {
    answers['plugin:updater|check'] = () => OFFER
    answers['plugin:dialog|message'] = () => 'Yes'
    answers['plugin:updater|download_and_install'] = () => null
    answers[failing] = () => {
      throw new Error(text)
    }
    await expect(check()).resolves.toBeUndefined()
    expect(consoleError).toHaveBeenCalledTimes(1)
    const [label, error] = consoleError.mock.calls[0]
    expect(label).toBe('Desktop update check failed:')
    expect((error as Error).message).toBe(text)
    expect(calls.filter((c) => c.args.title === 'Update installed')).toEqual([])
  })
})
