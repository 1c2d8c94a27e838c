// Cutting text to a length without leaving half of a character behind.

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff

/**
 * The position `at` moved back by one when it would fall between the two halves of a character
 * outside the basic plane. A lone half becomes U+FFFD in a file and breaks the JSON the native
 * side reads, so a cut title or key must never end in one.
 */
export function safeCutPoint(text: string, at: number): number {
  if (at <= 0 || at >= text.length) return at
  return isHighSurrogate(text.charCodeAt(at - 1)) && isLowSurrogate(text.charCodeAt(at)) ? at - 1 : at
}

/** The first `max` UTF-16 units of the text, one fewer when the last would be half a character. */
export function cutText(text: string, max: number): string {
  const limit = max > 0 ? Math.floor(max) : 0 // NaN and negatives cut everything
  return text.length <= limit ? text : text.slice(0, safeCutPoint(text, limit))
}
