// The router benchmark runs in plain Node: the router touches no DOM, and jsdom would only add noise.
import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    environment: 'node',
    include: ['bench/edgeRouting.node.ts'],
    testTimeout: 600_000,
  },
})
