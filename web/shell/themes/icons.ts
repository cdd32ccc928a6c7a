// The Material Design icon font as the widget library's icon set: one element with the
// font's classes. The library's own set wraps that element in two more components per icon.
import { h, mergeProps, type FunctionalComponent } from 'vue'
import { aliases } from 'vuetify/iconsets/mdi'
import type { IconOptions, IconProps } from 'vuetify'

const FontIcon: FunctionalComponent<IconProps> = (props, { attrs }) =>
  h(props.tag, mergeProps(attrs, { class: ['mdi', props.icon as string] }))
FontIcon.props = ['tag', 'icon', 'disabled']
FontIcon.inheritAttrs = false

export const ICONS: IconOptions = { defaultSet: 'mdi', aliases, sets: { mdi: { component: FontIcon } } }
