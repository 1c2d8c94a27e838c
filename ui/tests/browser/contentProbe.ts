// Page-side entry of the rig's content page: one card of a note with front matter, a wikilink
// with an alias, display and inline math and a diagram, rendered by both phases over the fake
// native. Built as modules, so the diagram library arrives as its own file, as in ui/dist.
import { reinitializeMermaid, renderMarkdown, renderMathAndDiagrams } from '../../src/content/markdownRender'
import { probeNote as note } from './probeNote.mjs'

const card = document.createElement('div')
card.className = 'node-content'
card.style.cssText = 'width:420px;padding:8px;border:1px solid #999'
card.innerHTML = renderMarkdown(note, { wikilinkExists: (target) => target.toLowerCase() === 'alpha' })
document.body.append(card)

const diagramSvg = () => card.querySelector('pre.mermaid svg')?.outerHTML ?? null

Reflect.set(window, '__contentProbe', {
  ready: renderMathAndDiagrams(card),
  diagramSvg,
  /** Switches to the dark theme as the canvas does; resolves once the diagram is drawn again. */
  darken: async () => {
    document.documentElement.setAttribute('data-theme', 'dark')
    reinitializeMermaid(card)
    const sourceShown = card.querySelector('pre.mermaid')?.textContent?.startsWith('graph TD') === true
    for (let i = 0; i < 100 && !diagramSvg(); i++) await new Promise((r) => setTimeout(r, 50))
    return sourceShown
  },
})
