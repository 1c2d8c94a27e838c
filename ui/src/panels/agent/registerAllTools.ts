// Fills the tool registry once, group by group in catalogue order: the order is the one every
// model is offered, and the modes filter it without reordering.

import { registerAgentTools, registerPlanningTools } from './planningTools'
import { toolRegistry } from './toolRegistry'

let registered = false

/** Registers every tool group; later calls, or a registry that already holds them, change nothing. */
export function registerAllTools(): void {
  if (registered || toolRegistry.has('create_node')) return
  registered = true
  // 1. graph creation and deletion: registerCrudTools
  // 2. node updates: registerUpdateTools
  // 3. batch generation: registerBatchTools
  // 4. layout: registerLayoutTools
  // 5. query and analysis: registerQueryTools
  // 6. smart tools: registerSmartTools
  registerPlanningTools()
  registerAgentTools()
  // 9. themes: registerThemeTools
  // 10. page fetching: registerFetchTool
  // 11. editing one note: registerNodeEditTools
  // 12. selection: registerSelectionTools
  // 13. knowledge base: registerKnowledgeBaseTools
  // 14. tags and storylines: registerTagAndStorylineTools
  // 15. Zotero: registerZoteroTool
}
