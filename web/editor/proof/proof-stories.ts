// The story-interface operations proofreading uses: the page's own by default; a host
// (or a test) may provide others with `provideProofStories`.
import { inject, provide, type InjectionKey } from 'vue'
import { recordPasses, removePasses, type StoryInterface } from '../../storage/index'

export type ProofStories = Pick<StoryInterface, 'recordPasses' | 'removePasses'>

export const PROOF_STORIES: InjectionKey<ProofStories> = Symbol('proof-stories')

const pageStories: ProofStories = { recordPasses, removePasses }

export function provideProofStories(stories: ProofStories): void {
  provide(PROOF_STORIES, stories)
}

export function useProofStories(): ProofStories {
  return inject(PROOF_STORIES, pageStories)
}
