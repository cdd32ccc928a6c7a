// The chapter document schema the exporters load documents into. Taken from the schema
// module itself, not the editor's index, which also carries the widget library's components.
export { chapterSchema } from '../../editor/schema/chapter-schema'
