// Story storage and sync: host bridge, file stores, story encryption.
export { isDesktopShell, invoke, vorlDb, hostFs, hostPath, NO_HOST_MESSAGE } from './host'
export type { HostBridge, BaseDirectory, DirEntry, FsOptions } from './host'
