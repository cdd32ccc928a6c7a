// The layouts by name ("default" frames every screen), each loaded once on first use.
import { defineAsyncComponent, type Component } from 'vue'

const loaders: Record<string, () => Promise<{ default: Component }>> = {
  default: () => import('../shell/layout/DefaultLayout.vue'),
}

const loading = new Map<string, Promise<{ default: Component }>>()

function layoutName(name: string | undefined): string {
  return name && loaders[name] ? name : 'default'
}

export function loadLayout(name?: string): Promise<{ default: Component }> {
  const key = layoutName(name)
  let module = loading.get(key)
  if (!module) {
    module = loaders[key]()
    module.catch(() => loading.delete(key))
    loading.set(key, module)
  }
  return module
}

const components = new Map<string, Component>()

/** The layout as a component that loads itself (and suspends its parent until then). */
export function layoutComponent(name?: string): Component {
  const key = layoutName(name)
  let component = components.get(key)
  if (!component) {
    component = defineAsyncComponent(() => loadLayout(key))
    components.set(key, component)
  }
  return component
}
