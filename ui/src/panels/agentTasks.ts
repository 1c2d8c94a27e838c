// How far the agent has got with a multi-step job: the list the task panel shows. The
// orchestrator's planning actions and an approved plan fill it; the panel's close button empties
// it. It lives as long as the page and is never stored.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

export type AgentTaskStatus = 'pending' | 'in_progress' | 'done' | 'error'

export interface AgentTask {
  /** "task-{time}-{index}": when the list was set, and the position in it from 0. */
  id: string
  description: string
  details?: string
  status: AgentTaskStatus
}

export interface AgentTaskEntry {
  description: string
  details?: string
}

const isFinished = (task: AgentTask): boolean => task.status === 'done' || task.status === 'error'

export const useAgentTasksStore = defineStore('agentTasks', () => {
  const tasks = ref<AgentTask[]>([])

  const totalTasks = computed(() => tasks.value.length)
  const completedTasks = computed(() => tasks.value.filter(isFinished).length)
  // Math.round rounds halves up, as the bar should.
  const progress = computed(() => (totalTasks.value === 0 ? 0 : Math.round((completedTasks.value / totalTasks.value) * 100)))
  const hasErrors = computed(() => tasks.value.some((task) => task.status === 'error'))
  const isComplete = computed(() => tasks.value.length > 0 && tasks.value.every(isFinished))

  /** A new list, every task pending, all ids sharing one time. */
  function setTasks(entries: readonly AgentTaskEntry[]): void {
    const time = Date.now()
    tasks.value = entries.map((entry, index) => {
      const task: AgentTask = { id: `task-${time}-${index}`, description: entry.description, status: 'pending' }
      if (entry.details !== undefined) task.details = entry.details
      return task
    })
  }

  /** False, and nothing changed, for an index outside the list. */
  function updateTaskStatus(index: number, status: AgentTaskStatus): boolean {
    const task = tasks.value[index]
    if (!Number.isInteger(index) || index < 0 || !task) return false
    task.status = status
    return true
  }

  function clearTasks(): void {
    tasks.value = []
  }

  return { tasks, totalTasks, completedTasks, progress, hasErrors, isComplete, setTasks, updateTaskStatus, clearTasks }
})
