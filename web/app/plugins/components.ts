// The component registry: shared components registered by name for every screen, each
// loaded on first use. Names whose component is not built yet are not registered.
import { defineAsyncComponent, type Component } from 'vue'
import type { StartupPlugin } from '../startup'

type Loader = () => Promise<Component>

const editor = () => import('../../editor/index')
const fromEditor = (name: 'ChapterRail' | 'EditorStatusBar' | 'EditorToolbar' | 'EditorTopBar' | 'ProseMirror' | 'StoryStatusMenu'): Loader => () =>
  editor().then((m) => m[name] as Component)

const io = () => import('../../io/index')
const fromIo = (name: 'StoryExportDialog' | 'StoryExportEncryptionDialog' | 'StoryImportDialog'): Loader => () =>
  io().then((m) => m[name] as Component)

const defaultOf = (load: () => Promise<{ default: Component }>): Loader => () => load().then((m) => m.default)

export const REGISTERED_COMPONENTS: Readonly<Record<string, Loader>> = {
  BaseDialog: defaultOf(() => import('../../shell/dialogs/BaseDialog.vue')),
  ConfirmDialog: defaultOf(() => import('../../shell/dialogs/ConfirmDialog.vue')),
  ChapterRail: fromEditor('ChapterRail'),
  EditorStatusBar: fromEditor('EditorStatusBar'),
  EditorToolbar: fromEditor('EditorToolbar'),
  EditorTopBar: fromEditor('EditorTopBar'),
  LoginBox: () => import('../../accounts/index').then((m) => m.loadLoginBox()).then((m) => m.default),
  MenuBar: defaultOf(() => import('../../shell/layout/MenuBar.vue')),
  NotificationsMenu: () => import('../../accounts/index').then((m) => m.loadNotificationsMenu()).then((m) => m.default),
  Portfolio: defaultOf(() => import('../../shell/library/Portfolio.vue')),
  ProfileImage: () => import('../../accounts/index').then((m) => m.loadProfileImage()).then((m) => m.default),
  ProseMirror: fromEditor('ProseMirror'),
  ThemeMenu: defaultOf(() => import('../../shell/themes/ThemeMenu.vue')),
  WelcomeSplash: defaultOf(() => import('../../shell/welcome/WelcomeSplash.vue')),
  FullWindow: defaultOf(() => import('../../shell/layout/FullWindow.vue')),
  RouteLinkBtn: defaultOf(() => import('../../shell/layout/RouteLinkBtn.vue')),
  StoryExportDialog: fromIo('StoryExportDialog'),
  StoryExportEncryptionDialog: fromIo('StoryExportEncryptionDialog'),
  // On every screen's drawer: its own code, not the whole import and export module.
  StoryImportButton: defaultOf(() => import('../../io/import/StoryImportButton.vue')),
  StoryImportDialog: fromIo('StoryImportDialog'),
  StoryStatusMenu: fromEditor('StoryStatusMenu'),
}

export const componentsPlugin: StartupPlugin = ({ app }) => {
  for (const [name, loader] of Object.entries(REGISTERED_COMPONENTS)) app.component(name, defineAsyncComponent(loader))
}
