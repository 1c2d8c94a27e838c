import type { PdfAnnotation } from '../../../src/bridge/contracts'

/** A highlight on `page` as the native side reads it from a PDF; an empty `content` has no text. */
export const annotation = (page: number, content: string, extra: Partial<PdfAnnotation> = {}): PdfAnnotation => ({
  annotation_type: 'highlight',
  content,
  comment: null,
  page,
  color: null,
  created_at: null,
  author: null,
  ...extra,
})
