// Accounts and social: sign-in, sign-up and reset, and the account requests of these screens.
export { isValidEmail, isValidDisplayName, isValidBio } from './validators'
export { requireClientAuth, logIn, logOut, requestPasswordReset, isWrongPassword, AUTH_UNAVAILABLE } from './session'
export type { Credentials } from './session'
export { signUp, fetchProfile, fetchAccount } from './requests'
export { failureSummary } from './failure'
export type { SignUpRequest } from './requests'

/** Route screens, loaded on first use. */
export const loadLoginScreen = () => import('./signin/LoginScreen.vue')
export const loadSignupScreen = () => import('./signin/SignupScreen.vue')
export const loadResetScreen = () => import('./signin/ResetScreen.vue')
export const loadLoginBox = () => import('./signin/LoginBox.vue')
export { searchProfiles, saveProfile, uploadProfileImage, sendFriendRequest, confirmFriend } from './profiles/profile-requests'
export { resolveDisplayNames, UNKNOWN_WRITER } from './profiles/display-names'
export const loadProfileImage = () => import('./profiles/ProfileImage.vue')
export const loadProfileScreen = () => import('./profiles/ProfileScreen.vue')
export const loadProfileEditor = () => import('./profiles/ProfileEditor.vue')
export const loadFriendsScreen = () => import('./friends/FriendsScreen.vue')
export const loadFindFriendsScreen = () => import('./friends/FindFriendsScreen.vue')
export const loadFeedbackScreen = () => import('./feedback/FeedbackScreen.vue')
export const loadNotificationsMenu = () => import('./notifications/NotificationsMenu.vue')
export { fetchNotifications, dismissNotification, dismissNotificationsWhere, useNotificationsSignal } from './notifications/notification-requests'
export type { Notification, NotificationType } from './notifications/notification-requests'
export { isStoryShared, storeShareState, loadStoryShareDialog, loadSharedWithMeScreen, loadSharedReaderScreen } from './sharing/index'
export type { ShareState } from './sharing/index'
