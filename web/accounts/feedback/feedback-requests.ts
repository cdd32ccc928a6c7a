// Web API requests for feedback reports, and the texts their failures show.
import { apiFetch } from '../../storage/index'

export type FeedbackType = 'bug' | 'feature'
export type FeedbackStatus = 'open' | 'in_progress' | 'closed' | 'duplicate'

export interface FeedbackReport {
  type: FeedbackType
  title: string
  body: string
  appVersion: string
  platform: string
}

export interface FeedbackSummary {
  key: string
  title: string
  status: FeedbackStatus | string
}

export interface FeedbackDetail extends FeedbackSummary {
  body: string
  duplicate_of?: { key: string; title: string } | null
  comments: { id: string; author: string; body: string }[]
}

export function sendFeedback(report: FeedbackReport): Promise<{ key: string }> {
  return apiFetch<{ key: string }>('/api/feedback', { body: { ...report } })
}

export async function listFeedback(): Promise<{ reports: FeedbackSummary[] }> {
  const answer = await apiFetch<{ reports?: FeedbackSummary[] } | null>('/api/feedback', { method: 'GET' })
  return { reports: Array.isArray(answer?.reports) ? answer.reports : [] }
}

export async function fetchFeedback(key: string): Promise<FeedbackDetail> {
  const detail = await apiFetch<FeedbackDetail>(`/api/feedback/${encodeURIComponent(key)}`, { method: 'GET' })
  return { ...detail, comments: Array.isArray(detail?.comments) ? detail.comments : [] }
}

export async function commentOnFeedback(key: string, text: string): Promise<void> {
  await apiFetch(`/api/feedback/${encodeURIComponent(key)}/comment`, { body: { body: text } })
}

export const STATUS_LOOK: Readonly<Record<FeedbackStatus, { label: string; color: string }>> = {
  open: { label: 'Open', color: 'primary' },
  in_progress: { label: 'In progress', color: 'info' },
  closed: { label: 'Closed', color: 'grey' },
  duplicate: { label: 'Duplicate', color: 'warning' },
}

export function statusLook(status: string): { label: string; color: string } {
  return STATUS_LOOK[status as FeedbackStatus] ?? { label: status, color: 'grey' }
}

/** A report takes replies while it is open or in progress. */
export const takesReplies = (status: string) => status === 'open' || status === 'in_progress'

/** The text of a failed feedback request, by the answer's status. */
export function feedbackErrorText(error: unknown, fallback: string): string {
  const failure = (error ?? {}) as { statusCode?: unknown; status?: unknown }
  const status = failure.statusCode ?? failure.status
  if (status === 429) return "You've reached today's feedback limit — please try again tomorrow."
  if (status === 409) return 'This conversation is closed.'
  if (status === 502 || status === 503) return 'Feedback is temporarily unavailable. Please try again later.'
  return fallback
}

/** "desktop " and the host's version inside the desktop shell, else "web " and the build's. */
export function reportAppVersion(hostVersion: string | null, buildVersion: string): string {
  return hostVersion !== null ? `desktop ${hostVersion}` : `web ${buildVersion}`
}
