// Shared by the tests that mount the whole canvas over the fake native: a viewport jsdom gives a
// size to, the store loaded before the canvas mounts, and a host component that provides what the
// shell would.
import { afterEach, beforeEach, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick, provide, type App as VueApp } from 'vue'
import { getActivePinia } from 'pinia'
import GraphCanvas from '../../src/canvas/GraphCanvas.vue'
import { i18n } from '../../src/i18n'
import { useNodesStore } from '../../src/stores/nodes'
import type { FakeNative } from '../fakeNative'
import { freshPage, settle } from '../stores/storeHarness'

export const VIEWPORT = { width: 1000, height: 800 }

let mounted: VueApp | null = null

/**
 * Registers the set-up and clean-up of a canvas test file: jsdom lays nothing out, so the viewport
 * gets a size and everything else stays 0 × 0; after each test the canvas is unmounted, real timers
 * come back and the page is emptied, then `cleanup` runs.
 */
export function useCanvasHarness(cleanup?: () => void) {
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const size = this.classList.contains('canvas-viewport') ? VIEWPORT : { width: 0, height: 0 }
      return { x: 0, y: 0, left: 0, top: 0, right: size.width, bottom: size.height, ...size, toJSON: () => ({}) } as DOMRect
    })
  })
  afterEach(() => {
    mounted?.unmount()
    mounted = null
    vi.useRealTimers()
    document.body.replaceChildren()
    cleanup?.()
  })
}

/** A fresh page seeded by `seed`, the nodes store loaded from it, and the calls so far forgotten. */
export async function loadCanvasStore(seed?: (native: FakeNative) => void) {
  const native = freshPage()
  seed?.(native)
  const store = useNodesStore()
  await store.initialize()
  await settle(native)
  native.calls.length = 0
  return { native, store }
}

export interface HostOptions {
  /** Runs in the host's setup, where the shell provides; by default a toast that does nothing. */
  provides?: () => void
  /** Props (or a template ref) for the canvas. */
  props?: Record<string, unknown>
  /** Runs on the app before it mounts (mixins, plugins). */
  configure?: (app: VueApp) => void
}

/** One animation frame, from the fake clock when the test runs on one, and the page update after it. */
export async function nextFrame(): Promise<void> {
  if (vi.isFakeTimers()) vi.advanceTimersToNextFrame()
  else await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
  await nextTick()
}

/**
 * Runs frames until the canvas has mounted every card it wants: it mounts a few a frame, so a test
 * that looks for a card right after the view changed would find it still waiting.
 */
export async function cardsSettled(root: ParentNode = document): Promise<void> {
  let last = -1
  let still = 0
  for (let i = 0; i < 500 && still < 2; i++) {
    await nextFrame()
    const count = root.querySelectorAll('.node-card').length
    still = count === last ? still + 1 : 0
    last = count
  }
}

/** Mounts the canvas in a host attached to the page; the harness unmounts it after the test. */
export async function mountCanvasHost(options: HostOptions = {}) {
  const Host = defineComponent({
    setup() {
      if (options.provides) options.provides()
      else provide('showToast', () => {})
      return () => h(GraphCanvas, options.props)
    },
  })
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(Host).use(getActivePinia()!).use(i18n)
  mounted = app
  options.configure?.(app)
  app.mount(host)
  await nextTick()
  await cardsSettled(host)
  return {
    app,
    host,
    /** Unmounts now, so that the harness does not unmount again. */
    unmount: () => {
      app.unmount()
      if (mounted === app) mounted = null
    },
  }
}
