import { readFile } from 'node:fs/promises'
import { defineConfig, type Plugin } from 'vitest/config'
import { transformWithOxc } from 'vite'
import vue from '@vitejs/plugin-vue'
import { precompiledCatalogue } from './src/i18n/precompile.ts'

const catalogueFile = /[\\/]src[\\/]i18n[\\/]locales[\\/][a-z]+\.ts$/

// The built page gets the catalogues as compiled messages, so it carries no message parser. The
// tests read the catalogues' texts as written.
function precompiledMessages(): Plugin {
  return {
    name: 'kavex-precompiled-messages',
    apply: 'build',
    enforce: 'pre',
    async load(id) {
      if (!catalogueFile.test(id)) return null
      const source = await readFile(id, 'utf8')
      const { code } = await transformWithOxc(source, id, { lang: 'ts' })
      const table = (await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`)) as {
        default: Record<string, unknown>
      }
      return precompiledCatalogue(table.default)
    },
  }
}

const vueI18nBuild = /[\\/]node_modules[\\/]vue-i18n[\\/]dist[\\/]vue-i18n\.mjs$/
const namespaceImport = "import * as Vue from 'vue';"
const namespaceLookup = /function getCurrentInstance\(\) \{[^}]*?if \(key in Vue\) \{\s*return Vue\[key\];\s*\}\s*else \{\s*return Vue\.getCurrentInstance\(\);\s*\}\s*\}/

// The translation library reaches the current component through the whole framework namespace,
// which keeps every export of the framework in the page. The framework exports no
// `currentInstance`, so that lookup always ends in `getCurrentInstance()`: call it by name.
function namedFrameworkImport(): Plugin {
  return {
    name: 'kavex-named-framework-import',
    apply: 'build',
    async transform(code, id) {
      if (!vueI18nBuild.test(id)) return null
      const framework = (await import('vue')) as Record<string, unknown>
      if ('currentInstance' in framework) return null
      if (!code.includes(namespaceImport) || !namespaceLookup.test(code)) {
        this.error('vue-i18n no longer reaches the framework as expected: review the named-import rewrite in vite.config.ts')
      }
      const rewritten = code
        .replace(namespaceImport, "import { getCurrentInstance as frameworkCurrentInstance } from 'vue';")
        .replace(namespaceLookup, 'function getCurrentInstance() {\n    return frameworkCurrentInstance();\n}')
      if (/\bVue\b[.[]/.test(rewritten)) this.error('vue-i18n uses the framework namespace elsewhere: review the rewrite in vite.config.ts')
      return { code: rewritten, map: null }
    },
  }
}

export default defineConfig(({ command }) => ({
  plugins: [precompiledMessages(), namedFrameworkImport(), vue()],
  // The shell serves the bundle from its own scheme root; relative URLs keep it location-free.
  base: './',
  define: {
    // Composition mode only: dropping the legacy API shrinks the initial chunk.
    __VUE_I18N_LEGACY_API__: false,
    __VUE_I18N_FULL_INSTALL__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    // The build compiles the catalogues ahead (above); the tests compile them as they are read.
    __INTLIFY_DROP_MESSAGE_COMPILER__: command === 'build',
    __VUE_PROD_DEVTOOLS__: false,
    __VUE_OPTIONS_API__: false,
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Inlined modulepreload polyfills would be an inline script; the web view supports preload.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/setup.ts'],
    restoreMocks: true,
    // A guard against a hang, not a measure of speed: the canvas tests mount hundreds of notes and
    // compile lazily loaded parts on first use, which a busy machine stretches past the default 5 s.
    testTimeout: 60_000,
  },
}))
