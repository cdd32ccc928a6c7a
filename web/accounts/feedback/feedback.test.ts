import { describe, expect, it } from 'vitest'
import { feedbackErrorText, reportAppVersion, statusLook, takesReplies } from './feedback-requests'

describe('feedback texts', () => {
  // [status of the failure, text]
  it.each([
    [429, "You've reached today's feedback limit — please try again tomorrow."],
    [409, 'This conversation is closed.'],
    [502, 'Feedback is temporarily unavailable. Please try again later.'],
    [503, 'Feedback is temporarily unavailable. Please try again later.'],
    [500, 'Could not send your reply.'],
    [undefined, 'Could not send your reply.'],
  ])('status %s', (status, text) => {
    expect(feedbackErrorText(status === undefined ? new Error('offline') : { statusCode: status }, 'Could not send your reply.')).toBe(text)
  })

  it('names the shell before the version, and which statuses take replies', () => {
    expect(reportAppVersion('1.4.0', '0.1.3')).toBe('desktop 1.4.0')
    expect(reportAppVersion(null, '0.1.3')).toBe('web 0.1.3')
    expect(['open', 'in_progress', 'closed', 'duplicate'].map((s) => [statusLook(s).label, statusLook(s).color, takesReplies(s)])).toEqual([
      ['Open', 'primary', true],
      ['In progress', 'info', true],
      ['Closed', 'grey', false],
      ['Duplicate', 'warning', false],
    ])
  })
})
