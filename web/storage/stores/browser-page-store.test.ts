// @vitest-environment happy-dom
import { expect, it } from 'vitest'
import { browserFileStore } from './browser-store'

it('the page store keeps images and the index in local storage', async () => {
  localStorage.setItem('qv-vorls:found', 'x') // an image the index does not name yet
  const { driver, close } = await browserFileStore.open('s1')
  await driver.run('CREATE TABLE t (a TEXT)')
  await browserFileStore.commit('s1')
  await close()
  expect(localStorage.getItem('qv-vorls:s1')).toMatch(/^[A-Za-z0-9+/]+=*$/)
  expect(await browserFileStore.list()).toEqual(['s1', 'found'])
  expect(localStorage.getItem('qv-vorls:index')).toBe('["s1","found"]')
  await browserFileStore.remove('found')
  expect(localStorage.getItem('qv-vorls:found')).toBeNull()
})
