// The document title of the screen being shown.
import { onMounted, toValue, watch, type MaybeRefOrGetter } from 'vue'

export function useDocumentTitle(title: MaybeRefOrGetter<string>): void {
  const apply = () => {
    document.title = toValue(title)
  }
  apply()
  onMounted(apply)
  watch(() => toValue(title), apply)
}
