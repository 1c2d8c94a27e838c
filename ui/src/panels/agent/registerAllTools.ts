// Fills the tool registry once, group by group in catalogue order: the order is the one every
// model is offered, and the modes filter it without reordering.

import { registerBatchTools, registerLayoutTools } from './batchLayoutTools'
import { registerFetchTool, registerNodeEditTools, registerSelectionTools, registerThemeTools } from './contentTools'
import { registerCrudTools, registerUpdateTools } from './graphTools'
import { registerKnowledgeBaseTools } from './knowledgeBaseTools'
import { registerAgentTools, registerPlanningTools } from './planningTools'
import { registerQueryTools } from './queryTools'
import { registerSmartTools } from './smartTools'
import { registerTagAndStorylineTools, registerZoteroTool } from './tagStorylineTools'
import { toolRegistry } from './toolRegistry'

let registered = false

/** Registers every tool group; later calls, or a registry that already holds them, change nothing. */
export function registerAllTools(): void {
  if (registered || toolRegistry.has('create_node')) return
  registered = true
  registerCrudTools()
  registerUpdateTools()
  registerBatchTools()
  registerLayoutTools()
  registerQueryTools()
  registerSmartTools()
  registerPlanningTools()
  registerAgentTools()
  registerThemeTools()
  registerFetchTool()
  registerNodeEditTools()
  registerSelectionTools()
  registerKnowledgeBaseTools()
  registerTagAndStorylineTools()
  registerZoteroTool()
}
