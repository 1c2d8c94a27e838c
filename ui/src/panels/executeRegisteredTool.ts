// The canvas's entry into the tool registry for one call of the agent.

import { agentLogger } from '../bridge/logger'
import { toolRegistry, type ToolArgs } from './agent/toolRegistry'
import type { ToolContext } from './createToolContext'

export { UNHANDLED_PREFIX } from './agent/toolRegistry'

export function runRegisteredTool(name: string, args: ToolArgs | string, context: ToolContext): Promise<string> {
  agentLogger.debug(`Tool: ${name}`, args)
  return toolRegistry.execute(name, args, context)
}

/** The name the canvas wiring knows it by. */
export const executeRegisteredTool = runRegisteredTool
