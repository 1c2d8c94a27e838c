// The interface benchmarks: the real stores over the fake native, in jsdom, one file at a time.
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'jsdom',
    include: ['bench/**/*.perf.ts'],
    testTimeout: 600_000,
    fileParallelism: false,
  },
})
