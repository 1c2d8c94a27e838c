import { afterEach, describe, expect, it } from 'vitest'
import { createApp, nextTick } from 'vue'
import NotificationToast from '../../src/shell/NotificationToast.vue'
import { useNotifications } from '../../src/stores/notifications'

const { notify, clearAll } = useNotifications()

afterEach(() => {
  clearAll()
  document.body.innerHTML = ''
})

describe('NotificationToast', () => {
  it('renders toasts into the body, newest last in the list, and closes one on click', async () => {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp(NotificationToast)
    app.mount(host)
    notify('error', 'Could not save', { details: 'disk full', timeout: 0 })
    notify('success', 'Saved', { timeout: 0 })
    await nextTick()

    const container = document.body.querySelector(':scope > .notification-container')
    expect(container).not.toBeNull()
    const toasts = [...container!.querySelectorAll('.notification-toast')]
    expect(toasts.map((t) => t.querySelector('.toast-message')?.textContent)).toEqual([
      'Could not save',
      'Saved',
    ])
    expect(toasts[0]!.querySelector('.toast-details')?.textContent).toBe('disk full')
    expect(toasts[1]!.querySelector('.toast-details')).toBeNull()
    expect((toasts[0] as HTMLElement).style.getPropertyValue('--accent-color')).toBe(
      'var(--color-error, #ef4444)',
    )

    ;(toasts[0]!.querySelector('.toast-close') as HTMLButtonElement).click()
    await nextTick()
    expect(useNotifications().notifications.map((n) => n.message)).toEqual(['Saved'])
    app.unmount()
  })

  it('shows message text as text, never as markup', async () => {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp(NotificationToast)
    app.mount(host)
    notify('info', '<img src=x onerror=alert(1)>', { timeout: 0 })
    await nextTick()
    expect(document.querySelector('.toast-message img')).toBeNull()
    expect(document.querySelector('.toast-message')?.textContent).toBe('<img src=x onerror=alert(1)>')
    app.unmount()
  })
})
