// NOT BUILT YET: the assistant work replaces this with the agent that runs a prompt over the graph;
// until then a run fails with "not implemented: run".

import type { Ref } from 'vue'
import type { Edge, Node } from '../bridge/contracts'

export interface AgentRunResult {
  status?: string
}

export interface AgentRunnerOptions {
  filteredNodes: Ref<readonly Node[]>
  filteredEdges: Ref<readonly Edge[]>
  selectedNodeIds: Ref<readonly string[]>
  cleanupOrphanEdges: () => unknown
  workspaceId: () => string
  model: Ref<string>
  contextLength: Ref<number>
  getProviderId: () => string
  isRunning: Ref<boolean>
  log: Ref<string[]>
  tasks: Ref<unknown[]>
  conversationHistory: Ref<unknown[]>
  transcript: Ref<unknown[]>
  agentTools: Ref<unknown[]>
  executeAgentTool: (name: string, args: Record<string, unknown>) => Promise<string>
}

export function useAgentRunner(_options: AgentRunnerOptions) {
  return {
    run: async (_prompt: string): Promise<AgentRunResult> => {
      throw new Error('not implemented: run')
    },
    stop: (): void => {},
  }
}

export type AgentRunner = ReturnType<typeof useAgentRunner>
