// The literature service's client: one queue for the whole page, at least three seconds between
// requests, back-off on refusals and a one-day cache in local storage.
// (Skeleton: the shapes every caller relies on; the client's body follows.)

/** A paper record as the service returns it. */
export interface SemanticScholarPaper {
  paperId: string
  externalIds?: ({ DOI?: string } & Record<string, unknown>) | null
  title?: string | null
  authors?: { name?: string | null }[] | null
  year?: number | null
  abstract?: string | null
  venue?: string | null
  citationCount?: number | null
  referenceCount?: number | null
}

/** What the wait countdown reports. */
export interface CitationWaitStatus {
  isWaiting: boolean
  remainingSeconds: number
  reason: 'rate-limit' | 'backoff' | null
}

/** The result of a look-up made to verify a reference; it never fails. */
export type VerificationLookup =
  | { found: false }
  | { found: true; paper: SemanticScholarPaper }
  | { found: false; error: string }

/** The public address of the service. */
export const SEMANTIC_SCHOLAR_BASE = 'https://api.semanticscholar.org'

export interface SemanticScholarOptions {
  /** The service's base address; tests point it at a loopback fake. */
  baseUrl?: string
}

export class SemanticScholarClient {
  baseUrl: string
  constructor(options: SemanticScholarOptions = {}) {
    this.baseUrl = options.baseUrl ?? SEMANTIC_SCHOLAR_BASE
  }

  /** The paper with that DOI, or null when the service knows none. */
  async getPaperByDOI(doi: string): Promise<SemanticScholarPaper | null> {
    void doi
    throw 'not implemented: getPaperByDOI'
  }
}

/** The one client of the page: every caller shares its queue and cache. */
export const semanticScholarClient = new SemanticScholarClient()
