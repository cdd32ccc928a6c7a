// Serves the browser build once for the whole run; scenarios read its address with
// inject('webUrl').
import type { TestProject } from 'vitest/node'
import { serveStatic, webDist } from './static-server'

declare module 'vitest' {
  export interface ProvidedContext {
    webUrl: string
  }
}

export default async function setup(project: TestProject) {
  const server = await serveStatic(webDist())
  project.provide('webUrl', server.url)
  return () => server.close()
}
