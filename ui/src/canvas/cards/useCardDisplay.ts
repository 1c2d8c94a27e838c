// What cards show besides their text: an image thumbnail when zoomed out far enough, taken from
// the note's first image, and the interface's font scale with its two steps.

import { computed, ref, toValue, type MaybeRefOrGetter } from 'vue'
import type { Node } from '../../bridge/contracts'
import { uiStorage } from '../../settings/storage'
import { applyFontScale, stepFontScale } from './fontScale'
import { useDisplayStore } from '../../stores/display'
import { unwrappedNodes } from '../../stores/unwrapped'

export interface CardDisplayOptions {
  scale: MaybeRefOrGetter<number>
  filteredNodes: MaybeRefOrGetter<readonly Pick<Node, 'id' | 'markdown_content'>[]>
  /** Raised whenever a note's text changes in place (the nodes store's `contentVersion`). */
  contentVersion: MaybeRefOrGetter<number>
}

const MARKDOWN_IMAGE = /!\[[^\]]*\]\(([^)]*)\)(?=\s|$)/
const HTML_IMAGE = /<img\b[^>]*?\bsrc\s*=\s*(["'])(.*?)\1/i
const SCHEME = /^([a-z][a-z0-9+.-]*):/i

/**
 * Whether a card may load this image: http, https, data images, blob and relative sources. Any
 * other scheme (a local file, script, a foreign app) gives no thumbnail. Browsers ignore
 * whitespace and control characters inside a scheme, so the check does as well.
 */
export function isSafeImageSource(source: string): boolean {
  const compact = source.replace(/[\u0000-\u0020\u007f]/g, '')
  if (compact === '') return false
  const scheme = SCHEME.exec(compact)
  if (!scheme) return true
  switch ((scheme[1] ?? '').toLowerCase()) {
    case 'http':
    case 'https':
    case 'blob':
      return true
    case 'data':
      return /^data:image\//i.test(compact)
    default:
      return false
  }
}

/**
 * The note's first image: the target of the first Markdown image followed by whitespace or the
 * end of the text, else the source of the first HTML img tag; a source that is not safe to load
 * does not count.
 */
export function firstImageSource(markdown: string | null | undefined): string | null {
  // Most notes have neither: two plain searches spare them both patterns.
  if (!markdown || (!markdown.includes('![') && !markdown.includes('<'))) return null
  const markdownTarget = MARKDOWN_IMAGE.exec(markdown)?.[1]?.trim()
  if (markdownTarget && isSafeImageSource(markdownTarget)) return markdownTarget
  const htmlSource = HTML_IMAGE.exec(markdown)?.[2]?.trim()
  if (htmlSource && isSafeImageSource(htmlSource)) return htmlSource
  return null
}

export function useCardDisplay(options: CardDisplayOptions) {
  const display = useDisplayStore()

  // Only notes with an image have an entry. The texts are read untracked and the one counter
  // stands for them all: a dependency on every note's text costs more memory than the images.
  const nodeFirstImage = computed(() => {
    void toValue(options.contentVersion)
    const images = new Map<string, string>()
    for (const raw of unwrappedNodes(toValue(options.filteredNodes))) {
      const source = firstImageSource(raw.markdown_content)
      if (source !== null) images.set(raw.id, source)
    }
    return images
  })

  const showImageThumbnail = computed(() => toValue(options.scale) < display.semanticZoomThreshold)

  const fontScale = ref(uiStorage.getFontScale())

  function setFontScale(next: number): void {
    fontScale.value = next
    applyFontScale(next)
  }

  const increaseFontScale = (): void => setFontScale(stepFontScale(fontScale.value, 1))
  const decreaseFontScale = (): void => setFontScale(stepFontScale(fontScale.value, -1))

  return { nodeFirstImage, showImageThumbnail, fontScale, increaseFontScale, decreaseFontScale }
}
