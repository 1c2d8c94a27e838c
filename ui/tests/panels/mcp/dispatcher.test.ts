// The dispatcher's frame: method matching, error answers, the workspace methods and the scope each
// connection keeps, as a sequence of requests and whole responses per case.
import { describe, expect, it } from 'vitest'
import { McpError, type McpRequest } from '../../../src/panels/mcp/mcpProtocol'
import { McpRequestDispatcher } from '../../../src/panels/mcp/McpRequestDispatcher'
import { fakeGraph, type FakeGraph } from './fakeMcpAdapter'

// Default workspace: d1, d2; "Research" (w1): r1; w2 is a workspace that a user named "default".
function world(): FakeGraph {
  const g = fakeGraph()
  g.workspaces.push({ id: 'w1', name: 'Research' }, { id: 'w2', name: 'default' })
  g.addNode({ id: 'd1', title: 'Home one' })
  g.addNode({ id: 'd2', title: 'Home two' })
  g.addNode({ id: 'r1', title: 'Remote', workspace_id: 'w1' })
  g.addNode({ id: 'x1', title: 'Other', workspace_id: 'w2' })
  return g
}

type Step =
  | { send: Omit<McpRequest, 'jsonrpc'> | null; on?: string; answer: unknown }
  | { close: string }
  | { then: (g: FakeGraph) => void }

const ok = (result: unknown, id: unknown = 1) => ({ jsonrpc: '2.0', id, result })
const fail = (code: number, message: string, id: unknown = 1) => ({ jsonrpc: '2.0', id, error: { code, message } })
const setTo = (workspace: unknown, answer: unknown, on = 'c1'): Step => ({ send: { id: 1, method: 'set_workspace', params: { workspace } }, on, answer })
const ask = (method: string, answer: unknown, on = 'c1', params?: McpRequest['params']): Step => ({ send: { id: 1, method, params }, on, answer })
// The notes a request sees, as brief records.
const sees = (answer: [string, string][], on = 'c1') => ask('search_nodes', ok(answer.map(([id, title]) => ({ id, title }))), on, { query: '' })
const home: [string, string][] = [['d1', 'Home one'], ['d2', 'Home two']]

const workspaceList = (current: string) =>
  [
    { id: 'default', name: 'Default' },
    { id: 'w1', name: 'Research' },
    { id: 'w2', name: 'default' },
  ].map((w) => ({ ...w, current: w.id === current }))

const throwing = (value: unknown) => (g: FakeGraph) => {
  g.adapter = { ...g.adapter, getFilteredNodes: () => { throw value } }
}

const cases: [name: string, steps: Step[], options?: { prepare?: (g: FakeGraph) => void; loads?: unknown[][] }][] = [
  ['an unknown method', [{ send: { id: 'r-1', method: 'nope' }, answer: fail(-32601, 'Method not found: nope', 'r-1') }]],
  ['names of the object prototype are no methods', [
    { send: { id: 2, method: 'toString' }, answer: fail(-32601, 'Method not found: toString', 2) },
    { send: { id: 3, method: '__proto__' }, answer: fail(-32601, 'Method not found: __proto__', 3) },
    { send: { id: 4, method: 'hasOwnProperty' }, answer: fail(-32601, 'Method not found: hasOwnProperty', 4) },
  ]],
  ['the id is echoed; a missing one answers null', [
    { send: { id: 7, method: 'get_workspace' }, answer: ok({ scoped: false, workspace: 'Default' }, 7) },
    { send: { id: { any: 'json' }, method: 'get_workspace' }, answer: ok({ scoped: false, workspace: 'Default' }, { any: 'json' }) },
    { send: { method: 'get_workspace' }, answer: ok({ scoped: false, workspace: 'Default' }, null) },
  ]],
  ['a request that is no object still gets an answer', [
    { send: null, answer: { jsonrpc: '2.0', id: null, error: { code: -32603, message: expect.any(String) } } },
  ]],

  // Workspaces
  ['list_workspaces: the default entry first', [ask('list_workspaces', ok(workspaceList('default')))]],
  ['list_workspaces marks the open one', [ask('list_workspaces', ok(workspaceList('w1')))], { prepare: (g) => void (g.current = 'w1') }],
  ['get_workspace unscoped names the open one', [ask('get_workspace', ok({ scoped: false, workspace: 'Research' }))],
    { prepare: (g) => void (g.current = 'w1') }],
  ['set_workspace needs a non-empty text', [
    setTo(undefined, fail(-32602, 'workspace (id or name) required')),
    setTo('', fail(-32602, 'workspace (id or name) required')),
    setTo(5, fail(-32602, 'workspace (id or name) required')),
  ]],
  ['set_workspace needs a connection', [
    { send: { id: 1, method: 'set_workspace', params: { workspace: 'Research' } }, answer: fail(-32602, 'set_workspace requires a connection') },
  ]],
  ['an unknown workspace', [setTo('Nope', fail(-32602, 'Unknown workspace: Nope')), ask('get_workspace', ok({ scoped: false, workspace: 'Default' }))]],
  ['by name in any case, then the scope', [
    setTo('RESEARCH', ok({ success: true, workspace: 'Research' })),
    ask('get_workspace', ok({ scoped: true, workspace: 'Research' })),
    sees([['r1', 'Remote']]),
  ], { loads: [['w1']] }],
  ['"DEFAULT" is the default entry, ahead of a workspace named so', [
    setTo('DEFAULT', ok({ success: true, workspace: 'Default' })),
    ask('get_workspace', ok({ scoped: true, workspace: 'Default' })),
    sees(home),
  ], { loads: [[null]], prepare: (g) => void (g.current = 'w1') }],
  ['by id exactly', [setTo('w2', ok({ success: true, workspace: 'default' })), sees([['x1', 'Other']])], { loads: [['w2']] }],
  ['a deleted workspace: get_workspace without the workspace member', [
    setTo('Research', ok({ success: true, workspace: 'Research' })),
    { then: (g) => void g.workspaces.splice(0, 1) },
    ask('get_workspace', ok({ scoped: true })),
  ]],
  ['a later set_workspace replaces the scope', [
    setTo('Research', ok({ success: true, workspace: 'Research' })),
    setTo('default', ok({ success: true, workspace: 'Default' })),
    sees(home),
  ], { loads: [[null]] }],
  ['each connection has its own scope; the edges load once per scoped request', [
    setTo('Research', ok({ success: true, workspace: 'Research' })),
    sees(home, 'c2'),
    sees([['r1', 'Remote']]),
    sees([['r1', 'Remote']]),
    ask('list_workspaces', ok(workspaceList('default'))),
  ], { loads: [['w1'], ['w1']] }],
  ['closing the connection drops its scope', [
    setTo('Research', ok({ success: true, workspace: 'Research' })),
    { close: 'c1' },
    ask('get_workspace', ok({ scoped: false, workspace: 'Default' })),
    sees(home),
  ], { loads: [] }],

  // Failures
  ['a scoped edge load that rejects with a text', [
    setTo('Research', ok({ success: true, workspace: 'Research' })),
    ask('get_edges', fail(-32603, 'Migration error: Database not initialized')),
  ], { prepare: (g) => void g.failing.set('loadWorkspaceEdges', 'Migration error: Database not initialized'), loads: [['w1']] }],
  ['an Error gives its message', [ask('list_nodes', fail(-32603, 'boom'))], { prepare: throwing(new Error('boom')) }],
  ['a text gives itself', [ask('list_nodes', fail(-32603, 'Database is locked'))], { prepare: throwing('Database is locked') }],
  ['an object with a message gives the message', [ask('list_nodes', fail(-32603, 'odd'))], { prepare: throwing({ message: 'odd' }) }],
  ['anything else its text form', [ask('list_nodes', fail(-32603, '42'))], { prepare: throwing(42) }],
  ['an McpError keeps its code', [ask('list_nodes', fail(-32602, 'Bad'))], { prepare: throwing(new McpError(-32602, 'Bad')) }],
]

describe('MCP request dispatcher', () => {
  it.each(cases)('%s', async (_name, steps, options = {}) => {
    const g = world()
    options.prepare?.(g)
    const dispatcher = McpRequestDispatcher(g.adapter)
    for (const step of steps) {
      if ('close' in step) dispatcher.handleConnectionClosed(step.close)
      else if ('then' in step) step.then(g)
      else {
        const request = step.send === null ? null : { jsonrpc: '2.0', ...step.send }
        expect(await dispatcher.handleRequest(request as McpRequest, step.on)).toStrictEqual(step.answer)
      }
    }
    expect(g.callsOf('loadWorkspaceEdges')).toEqual(options.loads ?? [])
  })
})
