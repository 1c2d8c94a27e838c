// A first start in the real program: the cards show, the language can be chosen on the first one,
// and skipping them fills the default workspace with the starter notes, their links and the
// storyline in that language, then shows the gesture coach.
import assert from 'node:assert/strict'
import { after, describe, it } from 'node:test'
import { invoke, openSession, until } from './harness.js'

// The starter links as [from, to, link type, label, directed], by note title.
const LINKS = {
  en: [
    ['Getting Started', 'Importing Files', 'related', 'see also', false],
    ['Getting Started', 'Typst Math Reference', 'related', '', false],
    ['Getting Started', 'Mermaid Diagrams', 'related', 'diagrams', false],
    ['Importing Files', 'Typst Math Reference', 'cites', 'references', true],
    ['Typst Math Reference', 'Mermaid Diagrams', 'cites', '', true],
    ['Research Hypothesis', 'Supporting Evidence', 'supports', 'backed by', true],
    ['Supporting Evidence', 'Research Hypothesis', 'supports', '', true],
    ['Alternative View', 'Research Hypothesis', 'contradicts', 'challenges', true],
    ['Alternative View', 'Supporting Evidence', 'blocks', 'disputes', true],
    ['', 'Research Hypothesis', 'related', '', false],
    ['Getting Started', 'Research Hypothesis', 'cites', 'example', true],
    ['Key Findings', 'Doe et al. 2024', 'cites', 'source', true],
    ['Reviewer Comment', 'Research Hypothesis', 'related', '', false],
  ],
  de: [
    ['Erste Schritte mit Kavex', 'Dateien importieren', 'related', 'siehe auch', false],
    ['Erste Schritte mit Kavex', 'Typst Mathe-Referenz', 'related', '', false],
    ['Erste Schritte mit Kavex', 'Mermaid-Diagramme', 'related', 'Diagramme', false],
    ['Dateien importieren', 'Typst Mathe-Referenz', 'cites', 'Referenzen', true],
    ['Typst Mathe-Referenz', 'Mermaid-Diagramme', 'cites', '', true],
    ['Forschungshypothese', 'Unterstutzende Belege', 'supports', 'gestützt durch', true],
    ['Unterstutzende Belege', 'Forschungshypothese', 'supports', '', true],
    ['Alternative Sicht', 'Forschungshypothese', 'contradicts', 'widerspricht', true],
    ['Alternative Sicht', 'Unterstutzende Belege', 'blocks', 'bestreitet', true],
    ['', 'Forschungshypothese', 'related', '', false],
    ['Erste Schritte mit Kavex', 'Forschungshypothese', 'cites', 'Beispiel', true],
    ['Zentrale Ergebnisse', 'Doe et al. 2024', 'cites', 'Quelle', true],
    ['Gutachterkommentar', 'Forschungshypothese', 'related', '', false],
  ],
}
const STORY = {
  en: { title: 'Project Story', members: ['Project Kickoff', 'Experiment Run', 'Key Findings'] },
  de: { title: 'Projektgeschichte', members: ['Projektstart', 'Experimentlauf', 'Zentrale Ergebnisse'] },
}
const STARTER_LINK_TYPES = new Set(['related', 'cites', 'supports', 'contradicts', 'blocks'])

/** Clicks the button of the first-run card whose text is `text`. */
async function clickCardButton(driver, text) {
  const button = await until(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('.onboarding-modal button')].find((b) => b.textContent.trim() === arguments[0]) ?? null`,
        text,
      ),
    (found) => found !== null,
    `the card's button "${text}"`,
  )
  await button.click()
}

async function starterGraph(driver) {
  const nodes = (await invoke(driver, 'get_nodes')).ok
  const edges = (await invoke(driver, 'get_edges', { workspaceId: null })).ok
  const storylines = (await invoke(driver, 'get_storylines', { workspaceId: null })).ok
  return { nodes, edges, storylines }
}

for (const language of ['en', 'de']) {
  describe(`a first start in ${language === 'en' ? 'English' : 'German'}`, () => {
    let session
    after(async () => session?.close())

    it('fills the default workspace with the starter content and starts the coach', async () => {
      session = await openSession({ firstRun: true })
      const { driver } = session
      await until(() => driver.executeScript("return !!document.querySelector('.onboarding-modal')"), Boolean, 'the first card')
      if (language === 'de') {
        await clickCardButton(driver, 'Deutsch')
        await until(() => driver.executeScript('return document.documentElement.lang'), (lang) => lang === 'de', 'German')
        await clickCardButton(driver, 'Überspringen')
      } else {
        await clickCardButton(driver, 'Skip')
      }
      // The coach starts once the starter content is complete, storyline members included.
      await until(
        () => driver.executeScript("return document.querySelector('.gesture-coach')?.textContent ?? ''"),
        (text) => text.includes('1 / 2'),
        'the gesture coach',
      )
      const graph = await until(
        () => starterGraph(driver),
        (g) => g.storylines.length === 1 && g.nodes.filter((n) => n.node_type !== 'tag').length === 17,
        'the starter content',
        20,
      )
      const notes = graph.nodes.filter((n) => n.node_type !== 'tag')
      assert.ok(notes.every((n) => n.workspace_id === null), 'the starter notes belong to no workspace')
      const title = new Map(graph.nodes.map((n) => [n.id, n.title]))
      const links = graph.edges
        .filter((e) => STARTER_LINK_TYPES.has(e.link_type) && e.storyline_id === null)
        .map((e) => [title.get(e.source_node_id), title.get(e.target_node_id), e.link_type, e.label ?? '', e.directed])
      assert.deepEqual(links.sort(), [...LINKS[language]].sort())

      const [storyline] = graph.storylines
      assert.equal(storyline.title, STORY[language].title)
      assert.equal(storyline.color, '#8b5cf6')
      const members = (await invoke(driver, 'get_storyline_nodes', { storylineId: storyline.id })).ok
      assert.deepEqual(members.map((n) => n.title), STORY[language].members)

      assert.equal(await driver.executeScript("return localStorage.getItem('kavex-locale')"), language)
      assert.equal(await driver.executeScript("return localStorage.getItem('kavex-onboarding-complete')"), 'true')
    })
  })
}
