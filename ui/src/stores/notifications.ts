// Toasts: one short list of transient messages for the whole interface.

import { readonly, shallowReactive } from 'vue'
import { randomUuid } from '../bridge/uuid'

export type NotificationType = 'error' | 'warning' | 'success' | 'info'

export interface ToastNotification {
  id: string
  type: NotificationType
  message: string
  details?: string
  /** Milliseconds; 0 or less keeps the toast until it is closed or pushed out. */
  timeout: number
  /** Milliseconds since the Unix epoch. */
  createdAt: number
}

export interface NotifyOptions {
  timeout?: number
  details?: string
}

export const MAX_NOTIFICATIONS = 5
const errorTimeoutMs = 8000
const defaultTimeoutMs = 4000

const list = shallowReactive<ToastNotification[]>([])
const notifications = readonly(list)

export function notify(type: NotificationType, message: string, options: NotifyOptions = {}): string {
  const timeout = options.timeout ?? (type === 'error' ? errorTimeoutMs : defaultTimeoutMs)
  const record: ToastNotification = {
    id: randomUuid(),
    type,
    message,
    timeout,
    createdAt: Date.now(),
  }
  if (options.details !== undefined) record.details = options.details
  list.push(record)
  if (list.length > MAX_NOTIFICATIONS) list.shift()
  if (timeout > 0) setTimeout(() => dismiss(record.id), timeout)
  return record.id
}

export function dismiss(id: string): void {
  const index = list.findIndex((n) => n.id === id)
  if (index !== -1) list.splice(index, 1)
}

export function clearAll(): void {
  list.splice(0, list.length)
}

// Errors and warnings also reach the console whatever the log threshold: a user report then has them.
function error(message: string, details?: string): string {
  console.error(`[notify] ${message}`, details ?? '')
  return notify('error', message, { details })
}

function warning(message: string, details?: string): string {
  console.warn(`[notify] ${message}`, details ?? '')
  return notify('warning', message, { details })
}

function success(message: string, details?: string): string {
  return notify('success', message, { details })
}

function info(message: string, details?: string): string {
  return notify('info', message, { details })
}

/** The toast functions for code outside components (stores, services). */
export const toast = { error, warning, success, info, dismiss, clearAll }

export function useNotifications() {
  return { notifications, notify, dismiss, clearAll, error, warning, success, info }
}
