// NOT BUILT YET: the assistant work replaces this with its tool registry; until then no tool is
// registered, so every name is left to the assistant tools.

import { agentLogger } from '../bridge/logger'
import type { ToolContext } from './createToolContext'

export const UNHANDLED_PREFIX = '__UNHANDLED__:'

export async function executeRegisteredTool(
  name: string,
  args: Record<string, unknown> | string,
  _context: ToolContext,
): Promise<string> {
  agentLogger.debug(`Tool: ${name}`, args)
  return `${UNHANDLED_PREFIX}${name}`
}
