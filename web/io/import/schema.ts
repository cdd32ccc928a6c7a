// The schema the importer parses converted HTML with.
import type { Schema } from 'prosemirror-model'
import { interimChapterSchema } from './interim-schema'

export function chapterSchemaForImport(): Schema {
  return interimChapterSchema
}
