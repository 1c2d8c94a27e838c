// NOT BUILT YET: the assistant work replaces this with its task store (adding, ticking off and
// clearing tasks); until then the list stays empty.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

export interface AgentTask {
  id: string
  title: string
  status: string
}

export const useAgentTasksStore = defineStore('agentTasks', () => {
  const tasks = ref<AgentTask[]>([])
  const totalTasks = computed(() => tasks.value.length)
  return { tasks, totalTasks }
})
