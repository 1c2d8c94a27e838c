// The controls' smart-layout button in the real program, against a scripted chat-completions
// server of the test's own on the loopback, reached through the real relay: one request ranks the
// kinds, one chooses the parent of the note with two candidates, and the notes' stored positions
// follow those answers.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { reloadWithChatServer, startChatServer } from './chatServer.js'
import { createNotes, invoke, ipc, openSession, until } from './harness.js'

const KINDS_ASK = 'These kinds of notes form a knowledge graph.'
const PARENTS_ASK = 'For each note, choose the option it belongs under in a hierarchy.'

/** Answers the two prompts of the smart layout; every prompt it gets is kept. */
async function startModel() {
  const prompts = []
  const { server, port } = await startChatServer((body) => {
    const prompt = body.messages?.at(-1)?.content ?? ''
    let reply = 'pong' // the availability probe
    if (prompt.startsWith(KINDS_ASK)) reply = 'Topic, Person, Event'
    // The second option, so that the answer is what decides, not the default.
    else if (prompt.startsWith(PARENTS_ASK)) reply = '1: (b)'
    if (prompt !== 'ping') prompts.push(prompt)
    return { text: reply }
  })
  return { server, prompts, port }
}

const NOTES = [
  { title: 'War', node_type: 'topic', canvas_x: 900, canvas_y: 500 },
  { title: 'General', node_type: 'person', canvas_x: 120, canvas_y: 640 },
  { title: 'Admiral', node_type: 'person', canvas_x: 700, canvas_y: 80 },
  { title: 'Battle', node_type: 'event', canvas_x: 300, canvas_y: 300 },
  { title: 'Loose', node_type: 'person', canvas_x: 1000, canvas_y: 900 },
]
const LINKS = [
  ['War', 'General'],
  ['War', 'Admiral'],
  ['General', 'Battle'],
  ['Admiral', 'Battle'],
]

describe('the smart-layout button against a scripted model', { skip: !process.env.DISPLAY }, () => {
  let session
  let model
  let ids
  before(async () => {
    model = await startModel()
    session = await openSession({
      arrange(dataHome) {
        ids = Object.fromEntries(createNotes(dataHome, NOTES).map((id, i) => [NOTES[i].title, id]))
        ipc(
          dataHome,
          LINKS.map(([from, to]) => ({ cmd: 'create_edge', args: { input: { source_node_id: ids[from], target_node_id: ids[to] } } })),
        )
      },
    })
    await reloadWithChatServer(session.driver, model.port)
  })
  after(async () => {
    await session?.close()
    model?.server.close()
  })

  it('asks for the kinds and the parents, and stores the tree the answers make', async () => {
    const driver = session.driver
    const button = await until(
      () => driver.findElements({ css: '.canvas-controls [data-tooltip^="Smart Layout"]' }),
      (found) => found.length > 0,
      'the smart-layout button',
    )
    await button[0].click()

    const stored = async () => {
      const answer = await invoke(driver, 'get_nodes')
      return Object.fromEntries((answer.ok ?? []).map((n) => [n.title, n]))
    }
    const moved = await until(
      stored,
      (notes) => NOTES.every((n) => notes[n.title] && (notes[n.title].canvas_x !== n.canvas_x || notes[n.title].canvas_y !== n.canvas_y)),
      'every note moving',
      30,
    )

    assert.equal(model.prompts.length, 2, model.prompts.join('\n---\n'))
    assert.ok(model.prompts[0].startsWith(KINDS_ASK), model.prompts[0])
    assert.match(model.prompts[0], /^- topic: War$/m)
    const persons = /^- person: (.*)$/m.exec(model.prompts[0])
    assert.deepEqual(persons?.[1].split('; ').sort(), ['Admiral', 'General', 'Loose'])
    // Battle is the only note with two broader neighbours; its options are the two persons.
    const line = model.prompts[1].split('\n')[2]
    const options = /^1\. "Battle" under: a\) "(General|Admiral)" b\) "(General|Admiral)"$/.exec(line)
    assert.ok(options && options[1] !== options[2], line)
    const chosen = options[2]
    const other = options[1]

    // Placed from the smallest x and y of the places before: War on top, the two persons one layer
    // down (cards 120 high, layers 60 apart), Battle right under the chosen person, the loose note
    // 160 below the lowest card.
    const { War, Battle, Loose } = moved
    const x0 = Math.min(...NOTES.map((n) => n.canvas_x))
    const y0 = Math.min(...NOTES.map((n) => n.canvas_y))
    assert.equal(War.canvas_y, y0)
    assert.equal(moved[chosen].canvas_y, y0 + 180)
    assert.equal(moved[other].canvas_y, y0 + 180)
    assert.equal(Battle.canvas_y, y0 + 360)
    assert.equal(Battle.canvas_x, moved[chosen].canvas_x)
    assert.equal(Math.min(War.canvas_x, moved[chosen].canvas_x, moved[other].canvas_x), x0)
    assert.deepEqual([Loose.canvas_x, Loose.canvas_y], [x0, y0 + 360 + 120 + 160])
  })
})
