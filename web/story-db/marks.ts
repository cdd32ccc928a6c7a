// The marked revisions of one manifest's blocks, shared by the chapter document and the proof counts.

// Marks of one manifest's blocks only: passes has no index on block_id, so narrowing the
// set before it is joined keeps a per-chapter count from paying for the whole story.
// Parameters: pass type, then those of `manifest` (by default the manifest id).
export const markedRevisionsOf = (manifest = '?') => `SELECT DISTINCT block_id, rev_no FROM passes
   WHERE pass_type = ? AND block_id IN (SELECT block_id FROM manifest_blocks WHERE manifest_id = ${manifest})`

export const MARKED_REVISIONS = markedRevisionsOf()
