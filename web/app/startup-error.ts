// The page shown when the interface cannot start: plain markup, so it needs nothing that
// may have failed to load.
export function showStartupError(error: unknown, mountPoint: string, bootElementId: string): void {
  console.error('Quorvel could not start:', error)
  document.getElementById(bootElementId)?.remove()
  const target = document.querySelector(mountPoint) ?? document.body
  const page = document.createElement('main')
  page.setAttribute('role', 'alert')
  page.className = 'qv-startup-error'
  Object.assign(page.style, {
    minHeight: '100vh',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: '1rem',
    padding: '2rem',
    boxSizing: 'border-box',
    background: '#121212',
    color: 'rgba(255, 255, 255, 0.87)',
    fontFamily: 'system-ui, sans-serif',
    textAlign: 'center',
  })
  const title = document.createElement('h1')
  title.textContent = 'Quorvel could not start'
  title.style.margin = '0'
  const message = document.createElement('p')
  message.textContent = error instanceof Error ? error.message : String(error)
  message.style.margin = '0'
  const reload = document.createElement('button')
  reload.type = 'button'
  reload.textContent = 'Reload'
  reload.addEventListener('click', () => location.reload())
  page.append(title, message, reload)
  target.replaceChildren(page)
}
