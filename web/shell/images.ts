// Images served beside the interface (assets/public and the build's drawings).
export const MARK_IMAGE = '/assets/Pen Swirl final 2000.png'
export const TYPIST_IMAGE = '/assets/typist.jpg'
export const DEFAULT_PROFILE_IMAGE = '/assets/default_profile.png'
