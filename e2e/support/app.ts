// Page-level helpers for the interface in Chromium: loads, waits and what the writer sees.
import type { Page } from 'playwright-core'

/** Loads `route` ("/stories") as a fresh page and waits until the first screen has rendered. */
export async function openRoute(page: Page, route: string): Promise<void> {
  await page.goto('about:blank')
  await page.goto(`/#${route}`)
  await booted(page)
}

/** The boot element goes once the first screen, with its lazy code, has rendered. */
export async function booted(page: Page): Promise<void> {
  await page.locator('#qv-boot').waitFor({ state: 'detached', timeout: 20_000 })
}

/** The route part of the address: "/stories" for http://host/#/stories. */
export async function currentRoute(page: Page): Promise<string> {
  const hash = new URL(page.url()).hash
  return hash.startsWith('#') ? hash.slice(1) || '/' : '/'
}
