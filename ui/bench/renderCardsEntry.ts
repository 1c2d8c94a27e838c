// Page-side half of the card rendering benchmark: 300 visible cards of about 1.5 KB of Markdown
// each, rendered by the cards' renderer with an empty cache (cold) and again (warm), and the floor:
// marked followed by DOMPurify on the same texts, with the same parser settings.
import { Marked } from 'marked'
import DOMPurify from 'dompurify'
import { renderMarkdown } from '../src/content/markdownRender'
import { createCardRenderer, type CardContentNode } from '../src/content/useCardContent'

const cardCount = 300

function noteText(i: number): string {
  const paragraph =
    'Field notes on the survey, with **bold findings**, _a caveat_ and `inline code`; the sample grew ' +
    'steadily through the season and the second site confirmed what the first suggested.'
  return [
    `# Note ${i}`,
    '',
    `${paragraph} See [[Note ${(i + 1) % cardCount}|the next note]] for the follow-up.`,
    '',
    `The estimate is $x_${i} = a^2 + b^2$ under the stated assumptions.`,
    '',
    '- first point of the list, written out in full',
    '- second point, with a [link](https://example.org/a) to the source',
    '- third point that closes the list',
    '',
    paragraph,
    '',
    paragraph,
    '',
    `> A quoted remark from the interview, number ${i}.`,
    '',
    paragraph,
    '',
    paragraph,
    '',
    paragraph,
  ].join('\n')
}

// Cards large enough to hold the whole text, so both sides render the same Markdown.
const nodes: CardContentNode[] = Array.from({ length: cardCount }, (_, i) => ({
  id: `n${i}`,
  title: `Note ${i}`,
  file_path: null,
  markdown_content: noteText(i),
  width: 400,
  height: 600,
}))

const floorParser = new Marked({ gfm: true, breaks: true, async: false })
let sink = 0

Reflect.set(window, '__renderBench', {
  textBytes: () => nodes.reduce((sum, n) => sum + (n.markdown_content?.length ?? 0), 0) / cardCount,
  /** A fresh renderer each time, so its cache starts empty; returns the warm renderer. */
  cold: () => {
    const renderer = createCardRenderer(() => nodes, renderMarkdown)
    for (const node of nodes) sink += renderer.card(node, 1).length
    Reflect.set(window, '__renderBenchWarm', renderer)
  },
  warm: () => {
    const renderer = Reflect.get(window, '__renderBenchWarm') as ReturnType<typeof createCardRenderer>
    for (const node of nodes) sink += renderer.card(node, 1).length
  },
  floor: () => {
    for (const node of nodes) sink += DOMPurify.sanitize(floorParser.parse(node.markdown_content!) as string).length
  },
  sink: () => sink,
})
