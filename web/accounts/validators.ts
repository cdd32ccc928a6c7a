// Field rules shared by sign-up and the profile editor (no trimming; lengths in characters).

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

export function isValidEmail(text: string): boolean {
  return EMAIL.test(text)
}

const length = (text: string) => [...text].length

export function isValidDisplayName(text: string): boolean {
  const n = length(text)
  return n >= 1 && n <= 50
}

export function isValidBio(text: string): boolean {
  return length(text) <= 5000
}
