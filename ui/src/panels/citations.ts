// NOT BUILT YET: the citations work (paper notes and bibliographies, the literature client with its
// queue and cache) replaces this module. Until then the look-up of a paper by DOI rejects with
// "not implemented: getPaperByDOI", and a paper's note text is its title heading only. The DOI
// reader already finds DOIs as the canvas paste needs them.

/** A paper record as the literature service returns it. */
export interface SemanticScholarPaper {
  paperId: string
  externalIds?: { DOI?: string } & Record<string, unknown>
  title: string
  authors?: { name: string }[]
  year?: number | null
  abstract?: string | null
  venue?: string | null
  citationCount?: number
  referenceCount?: number
}

export class SemanticScholarClient {
  /** The paper with that DOI, or null when the service knows none. */
  async getPaperByDOI(doi: string): Promise<SemanticScholarPaper | null> {
    void doi
    throw 'not implemented: getPaperByDOI'
  }
}

/** The one client of the page: every caller shares its queue and cache. */
export const semanticScholarClient = new SemanticScholarClient()

/** The note text for a paper record. */
export function paperToMarkdown(paper: SemanticScholarPaper): string {
  return `# ${paper.title || 'Untitled'}\n`
}

// "10.", at least four digits, "/", then anything up to white space, a closing bracket or a quote.
const doiBody = String.raw`10\.\d{4,}\/[^\s\])"']+`
const wholeDoi = new RegExp(`^${doiBody}$`)
const resolverDoi = new RegExp(String.raw`doi\.org\/(${doiBody})`, 'i')
const labelledDoi = new RegExp(String.raw`DOI:\s*(${doiBody})`, 'i')
const anyDoi = new RegExp(String.raw`\b(${doiBody})`)
const trailingPunctuation = /[.,;:)\]]+$/

function frontMatterDoi(text: string): string | null {
  const lines = text.split('\n')
  if (lines[0]?.trimEnd() !== '---') return null
  for (const line of lines.slice(1)) {
    if (line.startsWith('---')) return null
    const field = /^doi:(.*)$/.exec(line)
    if (field && field[1]!.trim() !== '') return field[1]!.trim()
  }
  return null
}

/**
 * The DOI a text holds, or null: a "doi:" line of its front matter; else the whole text when it is
 * one DOI; else the first resolver link, "DOI:" label or DOI-shaped word, in that order.
 */
export function extractDoi(text: string | null | undefined): string | null {
  const trimmed = (text ?? '').trim()
  if (trimmed === '') return null
  const fromFrontMatter = frontMatterDoi(trimmed)
  if (fromFrontMatter !== null) return fromFrontMatter
  if (wholeDoi.test(trimmed)) return trimmed.replace(trailingPunctuation, '')
  for (const pattern of [resolverDoi, labelledDoi, anyDoi]) {
    const found = pattern.exec(trimmed)
    if (found) return found[1]!.replace(trailingPunctuation, '')
  }
  return null
}
