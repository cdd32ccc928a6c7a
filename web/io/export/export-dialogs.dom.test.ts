import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, test } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { VDialog } from 'vuetify/components/VDialog'
import { settle, widgetMount } from '../../shell/testing/widgets'
import { sealedStory } from '../testing/export/sealed-story'
import { STORY_EXPORTERS, type StoryExporter } from './exporters'
import { plainConverters } from './plain-converters'
import { useStoryFileExport, type StoryFileExport } from './story-file-export'
import StoryExportDialog from './StoryExportDialog.vue'
import StoryExportEncryptionDialog from './StoryExportEncryptionDialog.vue'
import { isLockedError } from '../../storage/index'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

const q = (test: string) => document.querySelector(`[data-test="${test}"]`) as HTMLElement | null
const click = async (test: string) => {
  q(test)!.click()
  await settle()
}

function show(component: unknown, props: Record<string, unknown> = {}) {
  const open = ref(true)
  const events: unknown[][] = []
  const Host = defineComponent({
    setup: () => () =>
      h(component as never, {
        ...props,
        modelValue: open.value,
        'onUpdate:modelValue': (v: boolean) => (events.push(['update:modelValue', v]), (open.value = v)),
        onVorl: () => events.push(['vorl']),
        onFormat: (e: StoryExporter) => events.push(['format', e.id]),
        onChoose: (c: string) => events.push(['choose', c]),
      }),
  })
  wrapper = mount(Host, widgetMount())
  return { open, events }
}

describe('StoryExportDialog', () => {
  test('offers the story file and every format, with their texts and icons', async () => {
    show(StoryExportDialog)
    await settle()
    expect(document.querySelector('.v-card-title')?.textContent?.trim()).toBe('Export')
    expect(document.querySelector('.v-card-title .v-icon')?.className).toContain('mdi-tray-arrow-down')
    const rows = [...document.querySelectorAll('[data-test="export-rows"] .v-list-item')].map((row) => [
      row.querySelector('.v-list-item-title')?.textContent,
      row.querySelector('.v-list-item-subtitle')?.textContent ?? null,
      /mdi-[\w-]+/.exec(row.querySelector('.v-icon')?.className ?? '')?.[0],
    ])
    expect(rows).toEqual([
      ['Quorvel story (.vorl)', null, 'mdi-book-arrow-down-outline'],
      ['Word document (.docx)', null, 'mdi-file-word-outline'],
      ['EPUB (.epub)', 'Works with Send to Kindle', 'mdi-book-open-variant'],
      ['Markdown (.md)', 'Import & Split in Scrivener', 'mdi-language-markdown-outline'],
    ])
  })

  test.each([
    ['export-vorl', ['vorl']],
    ['export-docx', ['format', 'docx']],
    ['export-epub', ['format', 'epub']],
    ['export-markdown', ['format', 'markdown']],
  ])('the row %s closes the dialog, then reports the choice', async (row, event) => {
    const { events, open } = show(StoryExportDialog)
    await settle()
    await click(row)
    expect(events).toEqual([['update:modelValue', false], event])
    expect(open.value).toBe(false)
  })

  // Blocking the page's scroll, and letting go of it on a choice, makes the web view lay
  // out the whole open chapter behind the dialog in the middle of the export (a layout
  // the test DOM does not do, so the dialog's strategy is what is checked).
  test('leaves the page behind it scrollable', async () => {
    show(StoryExportDialog)
    await settle()
    expect(wrapper!.findComponent(VDialog).props('scrollStrategy')).toBe('none')
  })

  test('Close only closes', async () => {
    const { events } = show(StoryExportDialog)
    await settle()
    await click('export-close')
    expect(events).toEqual([['update:modelValue', false]])
  })
})

describe('StoryExportEncryptionDialog', () => {
  test('asks with its text; Cancel closes; choosing reports and leaves the dialog open', async () => {
    const { events, open } = show(StoryExportEncryptionDialog)
    await settle()
    expect(document.querySelector('.v-card-title')?.textContent?.trim()).toBe('Export encrypted story')
    expect(document.querySelector('.v-card-title .v-icon')?.className).toContain('mdi-download-lock-outline')
    expect(q('export-choice-text')?.textContent?.trim()).toBe(
      'Keep the export encrypted (openable only by re-importing with the story password), or decrypt it into a readable file?',
    )
    expect([...document.querySelectorAll('.v-card-actions .v-btn')].map((b) => b.textContent?.trim())).toEqual(['Cancel', 'Encrypted', 'Decrypted'])
    await click('export-choice-sealed')
    await click('export-choice-plain')
    expect([events, open.value]).toEqual([[['choose', 'sealed'], ['choose', 'plain']], true])
    await click('export-choice-cancel')
    expect(events.at(-1)).toEqual(['update:modelValue', false])
  })

  test('busy buttons show progress; a locked story cannot choose "Decrypted"', async () => {
    const { events } = show(StoryExportEncryptionDialog, { loading: true, plainDisabled: true })
    await settle()
    expect(q('export-choice-sealed')?.className).toContain('v-btn--loading')
    expect(q('export-choice-plain')?.className).toContain('v-btn--loading')
    expect((q('export-choice-plain') as HTMLButtonElement).disabled).toBe(true)
    q('export-choice-plain')!.click()
    await settle()
    expect(events).toEqual([])
  })
})

describe('dialogs wired to the controller as the editor screen wires them', () => {
  async function screen(locked: boolean) {
    const { bundle, key } = await sealedStory(true)
    const downloads: string[] = []
    let controller!: StoryFileExport
    const exportOpen = ref(true)
    const Screen = defineComponent({
      setup() {
        const convert = plainConverters(locked ? null : key)
        controller = useStoryFileExport({
          title: 'Tides', isEncrypted: true, flush: async () => undefined, fetchBundle: async () => bundle,
          toPlainRevision: convert.toPlainRevision, openText: convert.openText,
          composeVorl: async () => new Uint8Array([1]), openChapters: async () => [], exportMeta: () => ({ title: 'Tides' }),
          download: (_file, name) => void downloads.push(name), isLockedError, onLocked: () => undefined,
        })
        return () => [
          h(StoryExportDialog, {
            modelValue: exportOpen.value,
            'onUpdate:modelValue': (v: boolean) => (exportOpen.value = v),
            onVorl: () => controller.exportVorl(),
            onFormat: (e: StoryExporter) => controller.runFormatExport(e).catch(() => undefined),
          }),
          h(StoryExportEncryptionDialog, {
            modelValue: controller.showExportChoice.value,
            loading: controller.exporting.value,
            plainDisabled: locked,
            'onUpdate:modelValue': (v: boolean) => (controller.showExportChoice.value = v),
            onChoose: (choice: 'sealed' | 'plain') => controller.runVorlExport(choice),
          }),
        ]
      },
    })
    wrapper = mount(Screen, widgetMount())
    await settle()
    return { downloads, controller: () => controller }
  }

  test('a locked protected story: the story-file row asks, only "Encrypted" works, and it downloads', async () => {
    const { downloads, controller } = await screen(true)
    await click('export-vorl')
    expect(controller().showExportChoice.value).toBe(true)
    expect((q('export-choice-plain') as HTMLButtonElement).disabled).toBe(true)
    await click('export-choice-sealed')
    await settle(50)
    expect([downloads, controller().showExportChoice.value, controller().exporting.value]).toEqual([['Tides.vorl'], false, false])
  })

  test('a format row with no chapters records why nothing was made', async () => {
    const { downloads, controller } = await screen(false)
    await click(`export-${STORY_EXPORTERS[1].id}`)
    expect([downloads, controller().exportError.value]).toEqual([[], 'This story has no chapters to export.'])
  })
})
