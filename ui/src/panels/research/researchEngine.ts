// The assistant's research tools on top of the sources: a one-shot search over several sources,
// claims checked by agreement between independent sources, a completeness score with follow-up
// queries, and deep research in rounds that ends in a Markdown report. Every judgement is a fixed
// counting rule; no model is asked. Requests go out one after another, never in parallel.

import { createLogger } from '../../bridge/logger'
import {
  DEFAULT_RESEARCH_SOURCES,
  extractKeyConcepts,
  fetchWikipediaArticle,
  searchLocalNodes,
  searchWeb,
  searchWikipedia,
  wikipediaArticleUrl,
  type LocalNodeInput,
  type ResearchLog,
  type ResearchResult,
  type ResearchSource,
} from './researchSources'

export interface ResearchDepth {
  /** Search rounds in all, the first included. */
  readonly rounds: number
  /** Most follow-up web searches in one round. */
  readonly searchesPerRound: number
  /** Follow-up queries considered per round. */
  readonly followUps: number
  /** Most Wikipedia articles read in the whole run. */
  readonly wikiArticles: number
}

export type ResearchDepthName = 'quick' | 'moderate' | 'thorough' | 'exhaustive'

export const RESEARCH_DEPTHS: Readonly<Record<ResearchDepthName, ResearchDepth>> = {
  quick: { rounds: 1, searchesPerRound: 2, followUps: 1, wikiArticles: 1 },
  moderate: { rounds: 2, searchesPerRound: 3, followUps: 3, wikiArticles: 2 },
  thorough: { rounds: 3, searchesPerRound: 4, followUps: 5, wikiArticles: 4 },
  exhaustive: { rounds: 5, searchesPerRound: 5, followUps: 8, wikiArticles: 6 },
}

export type Confidence = 'high' | 'medium' | 'low'

export interface FindingSource {
  source: ResearchSource
  excerpt: string
  /** Absent for local results. */
  url?: string
}

export interface ResearchFinding {
  /** The title of the result the finding was formed from. */
  claim: string
  /** The forming result first, then every related result. */
  sources: FindingSource[]
  confidence: Confidence
  validated: boolean
}

export interface DeepResearchResult {
  topic: string
  summary: string
  findings: ResearchFinding[]
  /** In discovery order. */
  concepts: string[]
  /** Every result gathered, in gathering order, the full-article items included. */
  sources: ResearchResult[]
  completenessScore: number
  suggestedFollowUps: string[]
  /** Lower-cased, in order, the topic first. */
  queriesPerformed: string[]
}

export interface ClaimValidation {
  validated: boolean
  confidence: Confidence
  /** The distinct supporting source kinds, in the order first seen. */
  sources: ResearchSource[]
}

export interface CompletenessAssessment {
  score: number
  /** The aspects not covered, in aspect order. */
  missing: string[]
  suggestions: string[]
}

export interface MultiSourceSearchOptions {
  sources?: readonly ResearchSource[]
  /** 0 counts as the default, 10. */
  maxResults?: number
  localNodes?: readonly LocalNodeInput[]
  log?: ResearchLog
}

export interface DeepResearchOptions {
  /** A name of `RESEARCH_DEPTHS`; "moderate" when absent. */
  depth?: string
  localNodes?: readonly LocalNodeInput[]
  /** Only an explicit false turns validation off. */
  validateClaims?: boolean
  aspects?: readonly string[]
  /** Without one the lines go to the developer console. */
  log?: ResearchLog
}

const defaultMaxResults = 10
const oneShotMaxResults = 8
// Result excerpts kept in a finding: the forming result's and each related result's.
const formingExcerptLength = 300
const relatedExcerptLength = 200
const fullArticleLength = 3000
const listingExcerptLength = 300
const claimLogLength = 50
const findingKeyLength = 50
const claimSearchLimit = 3
const followUpWikiLimit = 3
const findingsValidated = 5
const maxSuggestions = 5
// Report caps, so the text handed back to the model stays bounded.
const reportFindings = 20
const reportConcepts = 20
const reportQueries = 15

const devConsole = createLogger('Research')

const sectionNames: Record<ResearchSource, string> = {
  local: 'Local Nodes',
  web: 'Web Results',
  wikipedia: 'Wikipedia',
}

const percent = (score: number) => Math.round(score * 100)

/**
 * Results of the named sources, at most `maxResults`. The sources are asked in the fixed order
 * local, web, Wikipedia whatever the option's order, so the cut falls on Wikipedia first.
 */
export async function multiSourceSearch(query: string, options: MultiSourceSearchOptions = {}): Promise<ResearchResult[]> {
  const sources = options.sources ?? DEFAULT_RESEARCH_SOURCES
  const maxResults = options.maxResults && options.maxResults > 0 ? options.maxResults : defaultMaxResults
  const nodes = options.localNodes ?? []
  const perSource = Math.ceil(maxResults / 3)
  const results: ResearchResult[] = []
  if (sources.includes('local') && nodes.length > 0) results.push(...searchLocalNodes(query, nodes, perSource))
  if (sources.includes('web')) results.push(...(await searchWeb(query, options.log)))
  if (sources.includes('wikipedia')) results.push(...(await searchWikipedia(query, perSource, options.log)))
  return results.slice(0, maxResults)
}

/** One search over the sources, listed as Markdown. */
export async function runResearch(
  query: string,
  localNodes: readonly LocalNodeInput[] = [],
  sources: readonly ResearchSource[] = DEFAULT_RESEARCH_SOURCES,
): Promise<string> {
  return formatResearchResults(await multiSourceSearch(query, { maxResults: oneShotMaxResults, localNodes, sources }))
}

/** The results as Markdown sections, one per source in the order each first appears. */
export function formatResearchResults(results: readonly ResearchResult[]): string {
  if (results.length === 0) return 'No results found.'
  const groups = new Map<string, ResearchResult[]>()
  for (const r of results) {
    const group = groups.get(r.source)
    if (group) group.push(r)
    else groups.set(r.source, [r])
  }
  const sections: string[] = []
  for (const [source, group] of groups) {
    const name = Object.hasOwn(sectionNames, source) ? sectionNames[source as ResearchSource] : source
    const entries = group.map((r, i) => {
      const reference = r.nodeId !== undefined ? `[node:${r.nodeId}]` : r.url ? `[${r.url}]` : ''
      return `${i + 1}. **${r.title}** ${reference}\n   ${r.content.slice(0, listingExcerptLength)}...`
    })
    sections.push(`### ${name}\n${entries.join('\n')}`)
  }
  return sections.join('\n\n')
}

/**
 * Queries worth running next: the topic with each aspect, each concept the topic does not already
 * name with the topic, then four fixed broadening queries. Those already performed (compared
 * lower-cased) are left out; repeats within the list stay.
 */
export function generateFollowUpQueries(
  topic: string,
  concepts: readonly string[],
  aspects: readonly string[],
  performed: ReadonlySet<string>,
): string[] {
  const loweredTopic = topic.toLowerCase()
  const candidates = [
    ...aspects.map((aspect) => `${topic} ${aspect}`),
    ...concepts.filter((c) => !loweredTopic.includes(c.toLowerCase())).map((c) => `${c} ${topic}`),
    `${topic} anatomy structure`,
    `${topic} function purpose`,
    `${topic} research findings`,
    `${topic} scientific overview`,
  ]
  return candidates.filter((q) => !performed.has(q.toLowerCase()))
}

// A result supports a claim when more than 40 % of the claim's key words are in its content.
function supports(keyWords: readonly string[], result: ResearchResult): boolean {
  if (keyWords.length === 0) return false
  const content = result.content.toLowerCase()
  let found = 0
  for (const word of keyWords) if (content.includes(word)) found++
  return found / keyWords.length > 0.4
}

/**
 * Checks a claim against the web, Wikipedia and the given notes: it is validated when at least two
 * kinds of source support it, and "high" when all three do.
 */
export async function validateClaim(
  claim: string,
  localNodes: readonly LocalNodeInput[] = [],
  log?: ResearchLog,
): Promise<ClaimValidation> {
  log?.(`> Validating claim: "${claim.slice(0, claimLogLength)}..."`)
  const evidence = [
    ...(await searchWeb(claim, log)),
    ...(await searchWikipedia(claim, claimSearchLimit, log)),
    ...searchLocalNodes(claim, localNodes, claimSearchLimit),
  ]
  // Short words (articles, "was", "the") say nothing about agreement.
  const keyWords = claim
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w.length > 3)
  const kinds: ResearchSource[] = []
  for (const result of evidence) {
    if (!kinds.includes(result.source) && supports(keyWords, result)) kinds.push(result.source)
  }
  const confidence: Confidence = kinds.length >= 3 ? 'high' : kinds.length === 2 ? 'medium' : 'low'
  return { validated: kinds.length >= 2, confidence, sources: kinds }
}

/**
 * How complete a set of findings is, from 0 to 1: 0.4 for volume (full at 20 findings), 0.3 for
 * the share of aspects the claims name (the whole 0.3 when no aspects are given) and 0.3 for the
 * share of high-confidence findings.
 */
export function assessCompleteness(
  topic: string,
  findings: readonly ResearchFinding[],
  aspects: readonly string[] = [],
): CompletenessAssessment {
  const claims = findings.map((f) => f.claim.toLowerCase()).join(' ')
  const missing = aspects.filter((aspect) => !claims.includes(aspect.toLowerCase()))
  const covered = aspects.length - missing.length
  const volume = 0.4 * Math.min(findings.length / 20, 1)
  const aspect = aspects.length > 0 ? (0.3 * covered) / aspects.length : 0.3
  const high = findings.filter((f) => f.confidence === 'high').length
  const confidence = (0.3 * high) / Math.max(findings.length, 1)
  const suggestions = missing.map((a) => `${topic} ${a}`)
  if (findings.length < 10) suggestions.push(`${topic} comprehensive overview`, `${topic} detailed analysis`)
  return { score: Math.min(1, volume + aspect + confidence), missing, suggestions: suggestions.slice(0, maxSuggestions) }
}

const joinedText = (results: readonly ResearchResult[]) => results.map((r) => `${r.title} ${r.content}`).join(' ')

const findingKey = (result: ResearchResult) => result.title.toLowerCase().slice(0, findingKeyLength)

function findingSource(result: ResearchResult, excerptLength: number): FindingSource {
  const entry: FindingSource = { source: result.source, excerpt: result.content.slice(0, excerptLength) }
  if (result.url !== undefined) entry.url = result.url
  return entry
}

/**
 * One finding per distinct title key (the first 50 characters of the lower-cased title), with every
 * result whose key contains it or lies inside it as a related source. Confidence is the number of
 * distinct source kinds: one is "low", three or more "high".
 */
function formFindings(results: readonly ResearchResult[]): ResearchFinding[] {
  const keys = results.map(findingKey)
  const seen = new Set<string>()
  const findings: ResearchFinding[] = []
  results.forEach((result, i) => {
    const key = keys[i]!
    if (seen.has(key)) return
    seen.add(key)
    const sources = [findingSource(result, formingExcerptLength)]
    results.forEach((other, j) => {
      const related = j !== i && (keys[j]!.includes(key) || key.includes(keys[j]!))
      if (related) sources.push(findingSource(other, relatedExcerptLength))
    })
    const kinds = new Set(sources.map((s) => s.source)).size
    const confidence: Confidence = kinds >= 3 ? 'high' : kinds === 1 ? 'low' : 'medium'
    findings.push({ claim: result.title, sources, confidence, validated: false })
  })
  return findings
}

function isDepthName(depth: string): depth is ResearchDepthName {
  // Own keys only: "constructor" or "toString" must not pass for a depth.
  return Object.hasOwn(RESEARCH_DEPTHS, depth)
}

/**
 * Researches a topic in rounds: a first search over all sources, follow-up web searches built
 * from the concepts found so far, Wikipedia articles read along the way, findings folded from the
 * results and the weaker ones cross-validated. Rejects, before any request, for a depth that is
 * not in `RESEARCH_DEPTHS`; failed searches only leave fewer results.
 */
export async function deepResearch(topic: string, options: DeepResearchOptions = {}): Promise<DeepResearchResult> {
  const depth = options.depth ?? 'moderate'
  const log: ResearchLog = options.log ?? ((line) => devConsole.info(line))
  const nodes = options.localNodes ?? []
  const aspects = options.aspects ?? []

  log(`[Deep Research] Starting: "${topic}" (depth: ${depth})`)
  if (!isDepthName(depth)) throw new Error(`Unknown research depth: ${depth}`)
  const config = RESEARCH_DEPTHS[depth]
  log(
    `[Deep Research] Config: ${config.rounds} rounds, ${config.searchesPerRound} searches/round, ` +
      `${config.wikiArticles} wiki articles`,
  )

  const gathered: ResearchResult[] = []
  const concepts = new Set<string>()
  const performed = new Set<string>()
  const triedTitles = new Set<string>()
  const addConcepts = (text: string) => {
    for (const concept of extractKeyConcepts(text)) concepts.add(concept)
  }
  const readArticle = async (title: string) => {
    triedTitles.add(title)
    const text = await fetchWikipediaArticle(title, log)
    if (!text) return
    gathered.push({
      source: 'wikipedia',
      title: `${title} (full article)`,
      content: text.slice(0, fullArticleLength),
      url: wikipediaArticleUrl(title),
    })
    addConcepts(text)
  }

  log('\n[Round 1] Initial research...')
  performed.add(topic.toLowerCase())
  const first = await multiSourceSearch(topic, {
    sources: ['web', 'wikipedia', 'local'],
    maxResults: oneShotMaxResults,
    localNodes: nodes,
    log,
  })
  gathered.push(...first)
  addConcepts(joinedText(first))
  log(`[Round 1] Found ${first.length} results, extracted ${concepts.size} concepts`)

  const firstArticles = first.filter((r) => r.source === 'wikipedia').slice(0, Math.ceil(config.wikiArticles / 2))
  for (const result of firstArticles) {
    if (!triedTitles.has(result.title)) await readArticle(result.title)
  }

  for (let round = 2; round <= config.rounds; round++) {
    log(`\n[Round ${round}] Follow-up research...`)
    const candidates = generateFollowUpQueries(topic, [...concepts], aspects, performed).slice(0, config.followUps)
    let searches = 0
    for (const query of candidates) {
      if (searches >= config.searchesPerRound) break
      performed.add(query.toLowerCase())
      const web = await searchWeb(query, log)
      gathered.push(...web)
      searches++
      if (searches % 2 === 0) {
        const wiki = await searchWikipedia(query, followUpWikiLimit, log)
        gathered.push(...wiki)
        if (wiki.length > 0 && triedTitles.size < config.wikiArticles && !triedTitles.has(wiki[0]!.title)) {
          await readArticle(wiki[0]!.title)
        }
      }
      addConcepts(joinedText(web))
    }
    log(`[Round ${round}] Performed ${searches} searches, now have ${gathered.length} total results`)
  }

  log(`\n[Processing] Creating findings from ${gathered.length} results...`)
  const findings = formFindings(gathered)

  if (options.validateClaims !== false && findings.length > 0) {
    log('\n[Validation] Cross-validating top findings...')
    const weaker = findings.filter((f) => f.confidence !== 'high').slice(0, findingsValidated)
    for (const finding of weaker) {
      const validation = await validateClaim(finding.claim, nodes, log)
      finding.validated = validation.validated
      if (validation.validated && validation.confidence === 'high') finding.confidence = 'high'
    }
  }

  const completeness = assessCompleteness(topic, findings, aspects)
  const coverage = percent(completeness.score)
  log(`\n[Complete] ${findings.length} findings, ${coverage}% coverage`)

  const high = findings.filter((f) => f.confidence === 'high').length
  const validated = findings.filter((f) => f.validated).length
  const summary =
    `Deep research on "${topic}" completed with ${config.rounds} rounds of queries. ` +
    `Found ${findings.length} unique findings from ${gathered.length} sources. ` +
    `${high} findings have high confidence, ${validated} were cross-validated. Coverage: ${coverage}%.`

  return {
    topic,
    summary,
    findings,
    concepts: [...concepts],
    sources: gathered,
    completenessScore: completeness.score,
    suggestedFollowUps: completeness.suggestions,
    queriesPerformed: [...performed],
  }
}

const confidenceTags: Record<Confidence, string> = { high: '[HIGH]', medium: '[MED]', low: '[LOW]' }

/** The run as a Markdown report, its lists capped so the text handed to the model stays bounded. */
export function formatDeepResearchReport(result: DeepResearchResult): string {
  const lines = [
    `# Deep Research: ${result.topic}`,
    '',
    result.summary,
    '',
    `**Queries performed:** ${result.queriesPerformed.length}`,
    `**Total sources:** ${result.sources.length}`,
    `**Unique findings:** ${result.findings.length}`,
    '',
    '## Key Findings',
    '',
  ]
  for (const f of result.findings.slice(0, reportFindings)) {
    lines.push(`- **${f.claim}** ${confidenceTags[f.confidence]}${f.validated ? ' (validated)' : ''}`)
    lines.push(`  Sources: ${f.sources.map((s) => s.source).join(', ')}`)
  }
  if (result.concepts.length > 0) {
    lines.push('', '## Key Concepts Discovered', '', result.concepts.slice(0, reportConcepts).join(', '))
  }
  lines.push('', `## Research Completeness: ${percent(result.completenessScore)}%`)
  if (result.suggestedFollowUps.length > 0 && result.completenessScore < 0.9) {
    lines.push('', '## Suggested Follow-up Research', ...result.suggestedFollowUps.map((s) => `- ${s}`))
  }
  lines.push('', '## Queries Performed', ...result.queriesPerformed.slice(0, reportQueries).map((q) => `- ${q}`))
  return lines.join('\n')
}
