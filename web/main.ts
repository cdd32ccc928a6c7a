// Placeholder entry until the interface lands: hands over from the splash window.
type HostBridge = { invoke(cmd: string, args?: unknown): Promise<unknown> }
const host = (window as unknown as { __QV_HOST__?: HostBridge }).__QV_HOST__
if (host) {
  host.invoke('close_splashscreen', {}).catch((e: unknown) => console.error('close_splashscreen failed:', e))
}
