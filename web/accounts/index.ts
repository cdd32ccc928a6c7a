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
