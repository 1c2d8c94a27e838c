// One tool call of the agent: the tool registry first; a plan marker in its result takes over the
// result; a name the registry leaves alone goes to the assistant's own tools, and a name nobody
// knows is said so to the model rather than passed back as the registry's marker.

import type { ToolContext } from './createToolContext'
import { UNHANDLED_PREFIX } from './executeRegisteredTool'

export interface AgentToolCollaborators {
  createContext: () => ToolContext
  executeRegisteredTool: (name: string, args: Record<string, unknown>, context: ToolContext) => Promise<string>
  /** A replacement text when the result holds a plan marker, else null. */
  handleMarker: (result: string) => Promise<string | null>
  /** The assistant tools' answer, or null when none of them has that name. */
  executeLLMTool: (name: string, args: Record<string, unknown>) => Promise<string | null>
}

export async function executeAgentTool(
  name: string,
  args: Record<string, unknown>,
  c: AgentToolCollaborators,
): Promise<string> {
  const result = await c.executeRegisteredTool(name, args, c.createContext())
  const marked = await c.handleMarker(result)
  if (marked !== null) return marked
  if (!result.startsWith(UNHANDLED_PREFIX)) return result
  const own = await c.executeLLMTool(name, args)
  return own ?? `Unknown tool: ${name}`
}
