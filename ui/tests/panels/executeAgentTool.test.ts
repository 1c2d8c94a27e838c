import { describe, expect, it, vi } from 'vitest'
import { executeAgentTool, type AgentToolCollaborators } from '../../src/panels/executeAgentTool'
import type { ToolContext } from '../../src/panels/createToolContext'

const context = { marker: 'the context' } as unknown as ToolContext

function collaborators(registry: string, marker: string | null, own: string | null) {
  const c = {
    createContext: vi.fn(() => context),
    executeRegisteredTool: vi.fn(async () => registry),
    handleMarker: vi.fn(async () => marker),
    executeLLMTool: vi.fn(async () => own),
  } satisfies AgentToolCollaborators
  return c
}

describe('executeAgentTool', () => {
  it.each([
    ['a plan marker wins over the registry result', 'Created 3 nodes', 'Plan saved', 'own', 'Plan saved', false],
    ['a plan marker wins over an unhandled name too', '__UNHANDLED__:plan', 'Plan saved', 'own', 'Plan saved', false],
    ['the registry result, without a marker', 'Created 3 nodes', null, 'own', 'Created 3 nodes', false],
    ['a name the registry leaves goes to the assistant tools', '__UNHANDLED__:smart_layout', null, 'Arranged 4 nodes', 'Arranged 4 nodes', true],
    ['a name nobody handles is told to the model', '__UNHANDLED__:smart_layout', null, null, 'Unknown tool: smart_layout', true],
    // An empty answer is still an answer of the tool.
    ['an empty text of the assistant tools is kept', '__UNHANDLED__:smart_layout', null, '', '', true],
  ])('%s', async (_name, registry, marker, own, expected, askedOwn) => {
    const c = collaborators(registry, marker, own)
    const args = { depth: 2 }
    expect(await executeAgentTool('smart_layout', args, c)).toBe(expected)
    expect(c.executeRegisteredTool).toHaveBeenCalledWith('smart_layout', args, context)
    expect(c.handleMarker).toHaveBeenCalledWith(registry)
    if (askedOwn) expect(c.executeLLMTool).toHaveBeenCalledWith('smart_layout', args)
    else expect(c.executeLLMTool).not.toHaveBeenCalled()
  })

  it('never hands back the registry marker, whatever the name', async () => {
    for (const name of ['x', 'smart_cluster', '']) {
      const result = await executeAgentTool(name, {}, collaborators(`__UNHANDLED__:${name}`, null, null))
      expect(result).toBe(`Unknown tool: ${name}`)
    }
  })

  it('a failing tool fails the call: the runner reports it', async () => {
    const c = collaborators('__UNHANDLED__:smart_layout', null, null)
    c.executeLLMTool.mockRejectedValueOnce(new Error('not implemented: smart_layout'))
    await expect(executeAgentTool('smart_layout', {}, c)).rejects.toThrow('not implemented: smart_layout')
  })
})
