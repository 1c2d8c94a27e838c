import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick, ref, type Ref } from 'vue'
import { i18n } from '../../../src/i18n'
import McpApprovalModal from '../../../src/panels/McpApprovalModal.vue'
import McpSettingsPanel from '../../../src/panels/settings/McpSettingsPanel.vue'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'

const flush = async () => {
  for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 0))
  await nextTick()
}

let unmount: (() => void) | null = null
afterEach(() => {
  unmount?.()
  unmount = null
  uninstallFakeNative()
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.replaceChildren()
  localStorage.clear()
})

function mount(render: () => ReturnType<typeof h>, provides: Record<string, unknown> = {}) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(defineComponent({ setup: () => render })).use(i18n)
  for (const [key, value] of Object.entries(provides)) app.provide(key, value)
  app.mount(host)
  unmount = () => app.unmount()
  const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector)
  const text = (selector: string) => $(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? null
  return { host, $, text }
}

describe('the approval dialog', () => {
  function mountModal() {
    vi.useFakeTimers()
    const id = ref('0123456789abcdef-first')
    const decisions: string[] = []
    const view = mount(() =>
      h(McpApprovalModal, {
        connectionId: id.value,
        onApprove: (c: string) => void decisions.push(`approve ${c}`),
        onReject: (c: string) => void decisions.push(`reject ${c}`),
      }),
    )
    return { ...view, id, decisions }
  }

  it('shows the request with the id cut to 8 characters', () => {
    const { text } = mountModal()
    expect(text('#mcp-approval-title')).toBe('MCP Connection Request')
    expect(text('.mcp-approval-message')).toBe(
      'An AI tool is requesting access to your workspace. This will allow it to read and modify your nodes.',
    )
    expect(text('.mcp-approval-id')).toBe('Connection ID: 01234567...')
    expect(text('.mcp-approval-warning')).toBe(
      'Only approve connections from tools you trust. The connected tool will be able to read, create, update, and delete nodes.',
    )
    expect([...document.querySelectorAll('.mcp-approval-footer button')].map((b) => b.textContent?.trim())).toEqual([
      'Reject',
      'Approve',
    ])
  })

  it('ignores Approve for a moment after the shown request changes; Reject works at once', async () => {
    const { $, id, decisions } = mountModal()
    const approve = () => $<HTMLButtonElement>('.mcp-approval-approve')!.click()
    vi.advanceTimersByTime(800)
    await nextTick()
    id.value = 'fedcba9876543210-second'
    await nextTick()
    vi.advanceTimersByTime(100)
    approve()
    expect($<HTMLButtonElement>('.mcp-approval-approve')!.disabled).toBe(true)
    expect(decisions).toEqual([])
    vi.advanceTimersByTime(700)
    await nextTick()
    approve()
    expect(decisions).toEqual(['approve fedcba9876543210-second'])

    id.value = 'third'
    await nextTick()
    $<HTMLButtonElement>('.mcp-approval-reject')!.click()
    expect(decisions).toEqual(['approve fedcba9876543210-second', 'reject third'])
  })

  it('a click beside the dialog rejects; one inside it does not', () => {
    const { $, decisions } = mountModal()
    const press = (el: Element) => {
      el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
      el.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    }
    press($('.mcp-approval-message')!)
    expect(decisions).toEqual([])
    press($('.mcp-approval-overlay')!)
    expect(decisions).toEqual(['reject 0123456789abcdef-first'])
  })
})

describe('the MCP settings panel', () => {
  interface Bridge {
    running: Ref<boolean>
    port: Ref<number | null>
    connections: Ref<string[]>
    error: Ref<string | null>
    starts: number
    stops: number
    failStart: string | null
    failStop: string | null
  }

  async function mountPanel(prepare?: (native: FakeNative) => void) {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const native = installFakeNative()
    prepare?.(native)
    const bridge: Bridge = {
      running: ref(false),
      port: ref(null),
      connections: ref([]),
      error: ref(null),
      starts: 0,
      stops: 0,
      failStart: null,
      failStop: null,
    }
    const view = mount(() => h(McpSettingsPanel), {
      mcpRunning: bridge.running,
      mcpConnections: bridge.connections,
      mcpPort: bridge.port,
      mcpError: bridge.error,
      mcpGetStatus: async () => ({ running: bridge.running.value, port: bridge.port.value, pending_connections: 0 }),
      mcpStartServer: async () => {
        bridge.starts++
        if (bridge.failStart) throw bridge.failStart
        bridge.running.value = true
        bridge.port.value = 9742
      },
      mcpStopServer: async () => {
        bridge.stops++
        if (bridge.failStop) throw bridge.failStop
        bridge.running.value = false
        bridge.port.value = null
        bridge.connections.value = []
      },
    })
    await flush()
    const toggle = async () => {
      view.$<HTMLInputElement>('.mcp-enable')!.click()
      await flush()
    }
    return { ...view, native, bridge, toggle }
  }

  it('switching on starts the bridge, remembers "true" and shows the port and the configuration', async () => {
    const { bridge, toggle, text, $ } = await mountPanel()
    expect($('.mcp-running')).toBeNull()
    await toggle()
    expect([bridge.starts, localStorage.getItem('kavex-mcp-enabled')]).toEqual([1, 'true'])
    expect($<HTMLInputElement>('.mcp-enable')!.checked).toBe(true)
    expect(text('.mcp-status')).toBe('Status: Running')
    expect(text('.mcp-port')).toBe('Port: 9742')
    expect($('.mcp-connections')).toBeNull()
    bridge.connections.value = ['c1', 'c2']
    await nextTick()
    expect(text('.mcp-connections')).toBe('connections: 2')
    expect(text('.mcp-config-hint')).toBe('Add this to your Claude Desktop config:')
    expect($('.mcp-config')!.textContent!.split('\n')).toEqual([
      '{',
      '  "mcpServers": {',
      '    "kavex": {',
      '      "command": "npx",',
      '      "args": ["kavex-mcp-server"]',
      '    }',
      '  }',
      '}',
    ])
  })

  it('a refused start shows its text, stays unticked and leaves the setting alone', async () => {
    localStorage.setItem('kavex-mcp-enabled', 'false')
    const { bridge, toggle, text, $ } = await mountPanel()
    bridge.failStart = 'No available port found'
    await toggle()
    expect(text('.mcp-error')).toBe('No available port found')
    expect($<HTMLInputElement>('.mcp-enable')!.checked).toBe(false)
    expect(localStorage.getItem('kavex-mcp-enabled')).toBe('false')
  })

  it('switching off stops the bridge and remembers "false"; a failed stop keeps "true"', async () => {
    localStorage.setItem('kavex-mcp-enabled', 'true')
    const { bridge, toggle, text } = await mountPanel()
    bridge.running.value = true
    bridge.port.value = 9742
    bridge.failStop = 'Server not running'
    await toggle()
    expect([bridge.stops, localStorage.getItem('kavex-mcp-enabled'), text('.mcp-error')]).toEqual([
      1,
      'true',
      'Server not running',
    ])
    bridge.failStop = null
    await toggle()
    expect([bridge.stops, bridge.running.value, localStorage.getItem('kavex-mcp-enabled')]).toEqual([2, false, 'false'])
    expect(text('.mcp-error')).toBeNull()
  })

  it("shows the bridge's own error when the panel has none", async () => {
    const { bridge, text } = await mountPanel()
    bridge.error.value = 'No available port found'
    await nextTick()
    expect(text('.mcp-error')).toBe('No available port found')
  })

  it('"Forget all" shows only with trusted clients and brings the count to 0', async () => {
    const none = await mountPanel()
    expect(none.text('.mcp-trusted-count')).toBe('Trusted clients: 0')
    expect(none.$('.mcp-forget')).toBeNull()
    unmount?.()
    uninstallFakeNative()
    document.body.replaceChildren()

    const { native, $, text } = await mountPanel((n) => {
      n.mcpTrustedClients = 2
    })
    expect(text('.mcp-trusted-count')).toBe('Trusted clients: 2')
    $<HTMLButtonElement>('.mcp-forget')!.click()
    await flush()
    expect(native.callsOf('forget_mcp_trusted_clients')).toEqual([{}])
    expect(text('.mcp-trusted-count')).toBe('Trusted clients: 0')
    expect($('.mcp-forget')).toBeNull()
    expect(text('.mcp-trusted-hint')).toBe(
      'Approved connections are remembered and reconnect without a prompt. Forgetting revokes all stored trust tokens.',
    )
  })
})
