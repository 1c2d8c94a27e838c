// Batch classification with a scripted generator: the hashtag pass, the batch prompt and the
// reading of its reply, the note-by-note fallback of a failed batch, the request counts, the
// category lists derived from an instruction or a list text, and cancellation at every point.
import { describe, expect, it } from 'vitest'
import {
  chunkList,
  classifyBatch,
  classifyByGroups,
  classifyByInstruction,
  classifyNodes,
  classifyOne,
  type ClassifiableNote,
  type ClassifyOptions,
  type TextGenerator,
} from '../../../src/panels/agent/classify'
import { LlmRequestQueue } from '../../../src/panels/LlmQueue'
import type { LLMProvider } from '../../../src/panels/llm/contract'
import { ProviderRegistry } from '../../../src/panels/llm/providerRegistry'

type Reply = string | Error | ((prompt: string) => string)

/** Answers each request with the next scripted reply (an Error fails it); "" once the script ends. */
function scripted(...replies: Reply[]) {
  const prompts: string[] = []
  const generator: TextGenerator = {
    generate: async (prompt) => {
      prompts.push(prompt)
      const reply = replies.shift() ?? ''
      if (reply instanceof Error) throw reply
      return typeof reply === 'function' ? reply(prompt) : reply
    },
  }
  return { generator, prompts }
}

const note = (id: string, title = id, markdown_content?: string | null): ClassifiableNote => ({ id, title, markdown_content })
const untagged = (count: number, from = 1) => Array.from({ length: count }, (_, i) => note(`n${from + i}`, `Title ${from + i}`))

function logged(extra: ClassifyOptions = {}) {
  const lines: string[] = []
  return { lines, options: { ...extra, log: (line: string) => void lines.push(line) } }
}

const entries = (map: Map<string, string>) => Object.fromEntries(map)

/** The numbered reply "1. x\n2. x..." naming `category` for every title in the prompt. */
const allAs = (category: string) => (prompt: string) =>
  prompt
    .split('\n')
    .filter((l) => /^\d+\. "/.test(l))
    .map((_, i) => `${i + 1}. ${category}`)
    .join('\n')

describe('chunkList', () => {
  it.each<[number[], number, number[][]]>([
    [[1, 2, 3, 4, 5], 2, [[1, 2], [3, 4], [5]]],
    [[1, 2, 3], 3, [[1, 2, 3]]],
    [[1, 2], 15, [[1, 2]]],
    [[], 15, []],
  ])('%j in slices of %i', (list, size, chunks) => {
    expect(chunkList(list, size)).toEqual(chunks)
  })

  it.each([0, -1, 1.5, Number.NaN])('refuses the size %d, which would never advance', (size) => {
    expect(() => chunkList([1], size)).toThrow(RangeError)
  })
})

describe('classifyNodes', () => {
  it.each<[string, ClassifiableNote[], string[]]>([
    ['no notes', [], ['car']],
    ['no categories', [note('a', 'Audi', '#car')], []],
  ])('with %s answers an empty map without a request or a log line', async (_, notes, categories) => {
    const { generator, prompts } = scripted()
    const { lines, options } = logged()
    expect((await classifyNodes(notes, categories, generator, options)).size).toBe(0)
    expect(prompts).toEqual([])
    expect(lines).toEqual([])
  })

  it('classifies by hashtag alone when every note carries one', async () => {
    const notes = [
      note('a', 'Audi', 'A brand. #cars'), // a plain substring test: "#cars" holds the tag of "car"
      note('b', 'Cat', 'Pet #Animal'), // letter case is ignored on both sides
      note('c', 'Both', '#animal and #car'), // two tags: the category listed first wins
      note('d', 'Null', '#Car'),
    ]
    const { generator, prompts } = scripted()
    const { lines, options } = logged()
    const result = await classifyNodes(notes, ['Car', 'ANIMAL'], generator, options)
    expect(entries(result)).toEqual({ a: 'car', b: 'animal', c: 'car', d: 'car' })
    expect(prompts).toEqual([])
    expect(lines).toEqual(['> All 4 nodes matched by tags'])
  })

  it('sends the untagged notes in one numbered batch, with the exact prompt and log lines', async () => {
    const notes = [note('a', 'Audi'), note('t', 'Tagged', '#animals'), note('c', 'Cat', null), note('p', 'Pine')]
    const { generator, prompts } = scripted('1. Cars\n2. animals\n3. NONE')
    const { lines, options } = logged()
    const result = await classifyNodes(notes, ['Animals', 'Cars'], generator, options)
    expect(entries(result)).toEqual({ t: 'animals', a: 'cars', c: 'animals' })
    expect(prompts).toEqual([
      [
        'Classify each item into one of these categories: Animals, Cars',
        "If an item doesn't fit any category, respond with NONE.",
        '',
        'Items:',
        '1. "Audi"',
        '2. "Cat"',
        '3. "Pine"',
        '',
        'Respond with ONLY a numbered list like:',
        '1. category',
        '2. category',
        '3. NONE',
        '...',
      ].join('\n'),
    ])
    expect(lines).toEqual(['> 1 tag matches, 3 need LLM classification', '> Classifying batch 1/1 (3 nodes)'])
  })

  it.each<[number, number, string[]]>([
    [300, 20, []], // 300 untagged notes: one request per 15
    [16, 2, ['> Classifying batch 1/2 (15 nodes)', '> Classifying batch 2/2 (1 nodes)']],
    [15, 1, ['> Classifying batch 1/1 (15 nodes)']],
  ])('%i untagged notes cost %i requests', async (count, requests, batchLines) => {
    const { generator, prompts } = scripted(...Array.from({ length: requests }, () => allAs('car')))
    const { lines, options } = logged()
    const result = await classifyNodes(untagged(count), ['car'], generator, options)
    expect(prompts).toHaveLength(requests)
    expect(result.size).toBe(count)
    expect(prompts.map((p) => p.split('\n').filter((l) => /^\d+\. "/.test(l)).length).reduce((a, b) => a + b)).toBe(count)
    if (batchLines.length > 0) expect(lines.slice(1)).toEqual(batchLines)
  })

  it('300 tagged notes cost no request', async () => {
    const notes = Array.from({ length: 300 }, (_, i) => note(`n${i}`, `T${i}`, `text #${i % 2 ? 'car' : 'animal'}`))
    const { generator, prompts } = scripted()
    const result = await classifyNodes(notes, ['car', 'animal'], generator)
    expect(prompts).toEqual([])
    expect(result.size).toBe(300)
  })

  it('asks only the notes of a failed batch one by one, and words the failure as the error renders', async () => {
    const notes = untagged(18) // batches of 15 and 3
    const singles = ['I would say animal.', new Error('no'), 'NONE', ...Array.from({ length: 12 }, () => 'animal')]
    const { generator, prompts } = scripted(new TypeError('boom'), ...singles, '1. animal\n2. nothing\n3. animal')
    const { lines, options } = logged()
    const result = await classifyNodes(notes, ['animal'], generator, options)

    expect(prompts).toHaveLength(1 + 15 + 1)
    expect(prompts[1]).toBe(
      [
        'What is "Title 1"? Classify as: animal, or NONE.',
        '',
        'Think: What type of thing is this? Which category does it belong to?',
        'Answer with ONE word only (animal or NONE):',
      ].join('\n'),
    )
    expect(prompts[16]).toMatch(/^Classify each item/) // the next batch is a batch again
    expect(result.has('n1')).toBe(true) // a longer reply that mentions the category counts
    expect(result.has('n2')).toBe(false) // its single request failed: silently unclassified
    expect(result.has('n3')).toBe(false)
    expect([...result.keys()].filter((id) => Number(id.slice(1)) > 15)).toEqual(['n16', 'n18'])
    expect(lines).toEqual([
      '> 0 tag matches, 18 need LLM classification',
      '> Classifying batch 1/2 (15 nodes)',
      '> Batch 1 failed: TypeError: boom',
      '> Classifying batch 2/2 (3 nodes)',
    ])
  })

  it('takes an empty or unusable reply as an answer, not a failure: no note-by-note retry', async () => {
    const { generator, prompts } = scripted('', 'Sorry, I cannot help with that.')
    const result = await classifyNodes(untagged(20), ['car'], generator)
    expect(prompts).toHaveLength(2)
    expect(result.size).toBe(0)
  })

  it('honours a batch size given in the options', async () => {
    const { generator, prompts } = scripted()
    await classifyNodes(untagged(7), ['car'], generator, { batchSize: 3 })
    expect(prompts).toHaveLength(3)
  })
})

describe('classifyBatch reads the reply', () => {
  const batch = [note('a', 'Cat'), note('b', 'Audi'), note('c', 'Rex')]
  const categories = ['Animals', 'Cars', 'dog']

  it.each<[string, string, Record<string, string>]>([
    ['a category by its number, in lower case', '2. cars', { b: 'cars' }],
    ['each line of a list', '1. animals\n2. Cars\n3. Dog', { a: 'animals', b: 'cars', c: 'dog' }],
    ['no blank after the full stop', '2.cars', { b: 'cars' }],
    ['an indented first line, since the reply is trimmed as a whole', '   1. animals\n2. cars', { a: 'animals', b: 'cars' }],
    ['carriage returns', '1. animals\r\n2. cars\r\n', { a: 'animals', b: 'cars' }],
    ['"1)" as no numbered line', '1) animals', {}],
    ['"1:" as no numbered line', '1: animals', {}],
    ['a bold number as no numbered line', '**1.** animals\n**2**. cars', {}],
    ['an indented line below the first as no numbered line', '1. animals\n  2. cars', { a: 'animals' }],
    ['NONE as no category', '3. NONE', {}],
    ['a plural of the category as no category', '3. dogs', {}],
    ['an explanation after the category as no category', '2. cars (a brand)', {}],
    ['numbers outside the batch as nothing', '0. animals\n4. cars\n12. dog', {}],
    ['a leading zero as the same number', '02. cars', { b: 'cars' }],
    ['the later of two lines with one number', '1. animals\n1. cars', { a: 'cars' }],
    ['a later NONE as overriding an earlier category', '1. animals\n1. NONE', {}],
    ['an empty reply as an empty map', '', {}],
    ['a blank reply as an empty map', ' \n ', {}],
  ])('%s', async (_, reply, expected) => {
    const { generator } = scripted(reply)
    expect(entries(await classifyBatch(batch, categories, generator))).toEqual(expected)
  })

  it('fails when the request fails', async () => {
    const { generator } = scripted(new Error('offline'))
    await expect(classifyBatch(batch, categories, generator)).rejects.toThrow('offline')
  })
})

describe('classifyOne', () => {
  it.each<[string, string[], string, string | undefined]>([
    ['the category named in a sentence', ['animal'], 'I would say animal.', 'animal'],
    ['the first listed of two mentioned', ['car', 'animal'], 'an animal, not a car', 'car'],
    ['letter case ignored', ['Animal'], 'ANIMAL', 'animal'],
    ['nothing when no category is mentioned', ['car'], 'a tree', undefined],
    ['nothing for an empty reply', ['car'], '', undefined],
    // "none" holds "one" and "no": NONE must not read as a mention of them
    ['nothing for NONE, even beside the category "one"', ['one', 'two'], 'NONE', undefined],
    ['nothing for "None."', ['no', 'yes'], ' None.\n', undefined],
  ])('%s', async (_, categories, reply, expected) => {
    const { generator } = scripted(reply)
    expect(await classifyOne(note('a', 'X'), categories, generator)).toBe(expected)
  })

  it('never takes an empty category, which every reply contains', async () => {
    const { generator } = scripted('a car')
    expect(await classifyOne(note('a', 'X'), ['', 'car'], generator)).toBe('car')
  })
})

describe('classifyByInstruction', () => {
  it('asks for the categories in two lines, then classifies into them', async () => {
    const { generator, prompts } = scripted('Cars, Animals', '1. animals\n2. cars')
    const { lines, options } = logged()
    const result = await classifyByInstruction([note('a', 'Cat'), note('b', 'Audi')], 'cars left, animals right', generator, options)
    expect(prompts[0]).toBe('Extract category names from: "cars left, animals right"\nList ONLY categories separated by comma:')
    expect(prompts[1]).toMatch(/^Classify each item into one of these categories: cars, animals\n/)
    expect(entries(result)).toEqual({ a: 'animals', b: 'cars' })
    expect(lines[0]).toBe('> Categories: cars, animals')
  })

  it.each<[string, Reply, string]>([
    ['runs of commas and line feeds split, pieces trimmed', 'Cars,, Animals\n\n Plants ', 'cars, animals, plants'],
    ['pieces of one character dropped, duplicates kept', 'a, cars, cars, ,x', 'cars, cars'],
    ['a single category falls back to left and right', 'cars', 'left, right'],
    ['no category falls back to left and right', '', 'left, right'],
    ['a failed request falls back to left and right, silently', new Error('offline'), 'left, right'],
  ])('%s', async (_, reply, categoriesLine) => {
    const { generator, prompts } = scripted(reply)
    const { lines, options } = logged()
    await classifyByInstruction([note('a', 'Cat')], 'sort them', generator, options)
    expect(lines[0]).toBe(`> Categories: ${categoriesLine}`)
    expect(prompts[1]).toMatch(new RegExp(`^Classify each item into one of these categories: ${categoriesLine}\n`))
    expect(lines.some((l) => l.includes('offline'))).toBe(false)
  })
})

describe('classifyByGroups', () => {
  it('splits "animals, car brands" into three categories', async () => {
    const { generator, prompts } = scripted('1. car\n2. brands')
    const result = await classifyByGroups([note('a', 'Audi'), note('b', 'VW')], 'animals, car brands', generator)
    expect(prompts[0]!.split('\n')[0]).toBe('Classify each item into one of these categories: animals, car, brands')
    expect(entries(result)).toEqual({ a: 'car', b: 'brands' })
  })

  it.each(['', ' ,, \n\t'])('with no group in %j answers an empty map without a request or a log line', async (groups) => {
    const { generator, prompts } = scripted()
    const { lines, options } = logged()
    expect((await classifyByGroups([note('a', 'Audi')], groups, generator, options)).size).toBe(0)
    expect(prompts).toEqual([])
    expect(lines).toEqual([])
  })
})

describe('cancellation', () => {
  /** Cancelled once `checks` cancellation tests have answered false. */
  const cancelAfter = (checks: number) => {
    let n = 0
    return () => n++ >= checks
  }

  it('is tested before each note of the hashtag pass', async () => {
    const notes = [note('a', 'A', '#car'), note('b', 'B', '#car'), note('c', 'C', '#car'), note('d', 'D')]
    const { generator, prompts } = scripted()
    const { lines, options } = logged({ isCancelled: cancelAfter(2) })
    const result = await classifyNodes(notes, ['car'], generator, options)
    expect(entries(result)).toEqual({ a: 'car', b: 'car' })
    expect(prompts).toEqual([])
    expect(lines).toEqual(['> Stopped before classification'])
  })

  it('between batch 2 and 3 of 5 keeps the tagged notes and the first two batches', async () => {
    let stopped = false
    const notes = [note('t', 'Tagged', '#car'), ...untagged(75)]
    const { generator, prompts } = scripted(allAs('car'), (p) => {
      stopped = true // the user stops while batch 2 is under way; its reply still arrives
      return allAs('car')(p)
    })
    const { lines, options } = logged({ isCancelled: () => stopped })
    const result = await classifyNodes(notes, ['car'], generator, options)
    expect(prompts).toHaveLength(2)
    expect(result.size).toBe(1 + 30)
    expect(result.has('t') && result.has('n30') && !result.has('n31')).toBe(true)
    expect(lines).toEqual([
      '> 1 tag matches, 75 need LLM classification',
      '> Classifying batch 1/5 (15 nodes)',
      '> Classifying batch 2/5 (15 nodes)',
      '> Stopped after 2/5 batches',
    ])
  })

  it('is tested before each single request of a failed batch', async () => {
    let stopped = false
    const { generator, prompts } = scripted(new Error('busy'), () => {
      stopped = true
      return 'car'
    })
    const { lines, options } = logged({ isCancelled: () => stopped })
    const result = await classifyNodes(untagged(20), ['car'], generator, options)
    expect(prompts).toHaveLength(2)
    expect(entries(result)).toEqual({ n1: 'car' })
    expect(lines.slice(-2)).toEqual(['> Batch 1 failed: Error: busy', '> Stopped after 1/2 batches'])
  })

  it('of the request under way in the real queue surfaces as a failed batch whose retries stop at once', async () => {
    const registry = new ProviderRegistry()
    const prompts: string[] = []
    let started!: () => void
    const underWay = new Promise<void>((resolve) => (started = resolve))
    let answer!: (reply: { content: string }) => void
    const provider: LLMProvider = {
      id: 'p',
      name: 'p',
      requiresApiKey: false,
      baseUrl: '',
      model: '',
      timeout: 1000,
      lastAvailabilityError: null,
      configure: () => {},
      getConfig: () => ({ baseUrl: '', model: '', timeout: 1000 }),
      isAvailable: async () => true,
      listModels: async () => [],
      generate: async (request) => {
        prompts.push(request.prompt)
        started()
        return new Promise((resolve) => (answer = resolve))
      },
      chat: async () => ({ message: { role: 'assistant', content: '' } }),
    }
    registry.register(provider)
    registry.setActiveProvider('p')
    const queue = new LlmRequestQueue({ registry })

    let stopped = false
    const { lines, options } = logged({ isCancelled: () => stopped })
    const run = classifyNodes(untagged(20), ['car'], queue, options)
    await underWay
    stopped = true
    queue.cancel()
    answer({ content: '1. car' }) // arrives after the stop: the queue drops it
    expect((await run).size).toBe(0)
    expect(prompts).toHaveLength(1)
    expect(lines.slice(-2)).toEqual(['> Batch 1 failed: Error: Cancelled', '> Stopped after 1/2 batches'])
  })
})
