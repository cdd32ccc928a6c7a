// App shell and library: shared state, the writer's state and workspace, last-story memory,
// themes, dialogs, layout pieces and the library screens.
export { useSharedState, resetSharedState } from './shared-state'
export { rememberLastStory, forgetLastStory, lastStoryPath } from './last-story'
export { useUserState, setProfileRequests } from './user-state'
export type { Profile, IdentityUser, ProfileRequests } from './user-state'
export { useWorkspace } from './workspace'
export type { Workspace } from './workspace'
