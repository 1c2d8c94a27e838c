// The methods that change the graph or the canvas view.

import type { McpMethod } from './mcpProtocol'

export const editMethods: Record<string, McpMethod> = {}
