// The landing page's "Planned Features" panels.
export interface PlannedFeature {
  title: string
  text: string
}

export const PLANNED_FEATURES: readonly PlannedFeature[] = [
  {
    title: 'Write, Share, And Revise. For Free!',
    text: 'Every story, poem and screenplay needs a place to be born. Quorvel is that place, and it is free to use — now and later.',
  },
  {
    title: 'Draft without distractions',
    text: 'A full-screen focus mode with light and dark looks, a notification blocker and sound controls, so that only the page and your words are left.',
  },
  {
    title: 'Connect with friends and share your work.',
    text: 'Share finished work, send a snippet to a friend for feedback, or make a PDF to send along. You decide how, with whom and when.',
  },
  {
    title: 'Never lose work',
    text: 'Local storage with automatic saving, revision snapshots, an undo that lasts and branch points to try another road. In the cloud, your work is backed up to the second and stored redundantly.',
  },
  {
    title: 'Compare notes from editors, critique partners, and beta-readers.',
    text: 'Readers comment and suggest without touching your text. See all their feedback together, and send them your changes so that their copy stays up to date.',
  },
  {
    title: 'Set word-count goals and session reminders. Then track your progress.',
    text: 'Set a goal for a story or a day, get a reminder when it is time to write, and watch your progress add up.',
  },
  {
    title: 'Self-publish with ease (coming later - possibly paid tier)',
    text: 'When the work is done, upload it directly to an online bookstore without leaving your writing room.',
  },
]
