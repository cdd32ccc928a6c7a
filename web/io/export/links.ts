// Which link targets an export keeps: the editor's rule. Taken from the schema module
// itself, not the editor's index, which also carries the widget library's components.
export { isAllowedLinkHref } from '../../editor/schema/links'
