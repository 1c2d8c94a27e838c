// The methods that only read the graph.

import type { McpMethod } from './mcpProtocol'

export const readMethods: Record<string, McpMethod> = {}
