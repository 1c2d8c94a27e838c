import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { parse } from 'yaml'
import { invoke } from '../../src/bridge/invoke'
import { buildThemeCss, themeWritesEffect, type ParsedTheme } from '../../src/stores/themeCss'
import { THEME_STYLE_ID, applyThemeCss, useThemesStore } from '../../src/stores/themes'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'
import { BUILTIN_THEME_TEXTS } from '../fixtures/builtinThemes'

const lightCss = `:root {
  --bg-canvas: #f8f9fb;
  --bg-surface: #ffffff;
  --bg-surface-alt: #f3f4f6;
  --bg-elevated: #ffffff;
  --text-main: #1f2937;
  --text-secondary: #4b5563;
  --text-muted: #9ca3af;
  --border-default: #e5e7eb;
  --border-subtle: #f3f4f6;
  --primary-color: #2563eb;
  --danger-color: #dc2626;
  --danger-bg: #fef2f2;
  --danger-border: #fecaca;
  --dot-color: #e5e7eb;
  --shadow-sm: rgba(0, 0, 0, 0.04);
  --shadow-md: rgba(0, 0, 0, 0.08);
}`

const cyberCss = `[data-theme='cyber'] {
  --bg-canvas: #0a0a12;
  --bg-surface: #0d1117;
  --bg-surface-alt: #161b22;
  --bg-elevated: #21262d;
  --text-main: #00ffcc;
  --text-secondary: #7ee8fa;
  --text-muted: #58a6ff;
  --border-default: rgba(0, 255, 204, 0.25);
  --border-subtle: #30363d;
  --primary-color: #ff00ff;
  --danger-color: #ff3366;
  --danger-bg: #1a0011;
  --danger-border: rgba(255, 0, 102, 0.25);
  --dot-color: rgba(0, 255, 204, 0.08);
  --shadow-sm: rgba(0, 255, 204, 0.1);
  --shadow-md: rgba(255, 0, 255, 0.15);
  --accent-glow: #00ffcc;
  --accent-secondary: #ff00ff;
  --neon-blue: #00ccff;
  --neon-cyan: #00ffcc;
  --neon-pink: #ff00ff;
}

[data-theme='cyber'] .node-card {
  box-shadow: 0 0 10px rgba(0, 255, 204, 0.3), 0 0 20px rgba(0, 255, 204, 0.1);
  border-color: rgba(0, 255, 204, 0.4);
}

[data-theme='cyber'] .node-card:hover {
  box-shadow: 0 0 15px rgba(0, 255, 204, 0.5), 0 0 30px rgba(255, 0, 255, 0.2);
}

[data-theme='cyber'] .node-card.selected {
  box-shadow: 0 0 20px rgba(255, 0, 255, 0.6), 0 0 40px rgba(255, 0, 255, 0.3);
  border-color: #ff00ff;
}

[data-theme='cyber'] .edge-line-visible,
[data-theme='cyber'] .edge-line-fast {
  filter: drop-shadow(0 0 4px currentColor);
}

[data-theme='cyber'] .edge-highlighted {
  filter: drop-shadow(0 0 8px rgba(255, 0, 255, 0.9));
}

[data-theme='cyber'] .edge-selected {
  filter: drop-shadow(0 0 12px rgba(255, 0, 255, 1));
}`

function cssOf(theme: ParsedTheme) {
  const rejected: string[] = []
  const css = buildThemeCss(theme, (name) => rejected.push(name))
  return { css, rejected }
}

const builtin = (name: string) => parse(BUILTIN_THEME_TEXTS[name]!) as ParsedTheme

describe('theme CSS of the stored built-in texts', () => {
  it('light is one :root rule of its 16 variables', () => {
    expect(cssOf(builtin('light'))).toEqual({ css: lightCss, rejected: [] })
  })

  it('cyber is its 16 variables and 5 extras, then six effect rules', () => {
    expect(cssOf(builtin('cyber'))).toEqual({ css: cyberCss, rejected: [] })
  })

  it.each([
    ['dark', '#111318', 'rgba(0, 0, 0, 0.3)'],
    ['pitch-black', '#000000', 'rgba(255, 255, 255, 0.05)'],
  ])('%s is one rule under its own selector, no effects', (name, canvas, shadowMd) => {
    const { css, rejected } = cssOf(builtin(name))
    const lines = css!.split('\n')
    expect(rejected).toEqual([])
    expect(lines).toHaveLength(18)
    expect(lines[0]).toBe(`[data-theme='${name}'] {`)
    expect(lines[1]).toBe(`  --bg-canvas: ${canvas};`)
    expect(lines[16]).toBe(`  --shadow-md: ${shadowMd};`)
    expect(lines[17]).toBe('}')
  })
})

describe('theme CSS of hand-made definitions', () => {
  it('the worked example: a null variable writes nothing, extras follow the variables', () => {
    const theme = { name: 'ocean', variables: { bg_canvas: '#001122', text_main: null }, extras: { accent_glow: '#00ffcc' } }
    expect(cssOf(theme).css).toBe("[data-theme='ocean'] {\n  --bg-canvas: #001122;\n  --accent-glow: #00ffcc;\n}")
  })

  it('a null extra writes "null"; numbers are written as they read', () => {
    const theme = { name: 'n', variables: { dot_color: 0 }, extras: { glow: null } }
    expect(cssOf(theme).css).toBe("[data-theme='n'] {\n  --dot-color: 0;\n  --glow: null;\n}")
  })

  it('effects: background only on node_card, empty values skipped, the light theme keeps its selector', () => {
    const theme = {
      name: 'light',
      variables: { bg_canvas: '#fff' },
      effects: {
        node_card: { background: 'red', filter: '' },
        node_card_hover: { background: 'blue' },
        edge_selected: null,
        edge_highlighted: { filter: null },
      },
    }
    expect(cssOf(theme).css).toBe(
      ":root {\n  --bg-canvas: #fff;\n}\n\n[data-theme='light'] .node-card {\n  background: red;\n}",
    )
  })

  // Every value that could end its declaration or rule is left out alone; the rest stays.
  it.each([
    ['a semicolon', { variables: { bg_canvas: 'red; } body { display: none' } }, 'bg_canvas'],
    ['a closing brace', { variables: { text_main: 'red }' } }, 'text_main'],
    ['an opening brace', { extras: { glow: 'x{' } }, 'glow'],
    ['markup', { variables: { bg_surface: '</style><script>alert(1)</script>' } }, 'bg_surface'],
    ['a greater-than sign', { extras: { glow: 'a > b' } }, 'glow'],
    ['a backslash escape', { variables: { bg_canvas: '\\7d body' } }, 'bg_canvas'],
    ['a line break', { variables: { bg_canvas: 'red\n' } }, 'bg_canvas'],
    ['a carriage return', { extras: { glow: 'red\rx' } }, 'glow'],
    ['a map as value', { variables: { bg_canvas: { a: 1 } } }, 'bg_canvas'],
    ['a list as value', { extras: { glow: ['red'] } }, 'glow'],
    ['an extra name with a brace', { extras: { 'x} body {color': 'red' } }, 'x} body {color'],
    ['an extra name with a colon', { extras: { 'a:b': 'red' } }, 'a:b'],
    ['an extra name with a space', { extras: { 'a b': 'red' } }, 'a b'],
    ['an empty extra name', { extras: { '': 'red' } }, ''],
    ['a variable name outside the rule', { variables: { 'x;y': 'red' } }, 'x;y'],
    ['an effect value', { effects: { node_card: { box_shadow: '0 0 1px red;}' } } }, 'node_card.box_shadow'],
    ['an edge filter', { effects: { edge_glow: { filter: 'blur(1px)}*{color:red' } } }, 'edge_glow.filter'],
    ['a rule closed and a new one opened', { variables: { bg_canvas: 'rgb(1,2,3);}body{display:none}' } }, 'bg_canvas'],
    // Nothing may make the page fetch: every address-taking function, in any letter case.
    ['url(', { variables: { bg_canvas: 'url(https://example.invalid/a.png)' } }, 'bg_canvas'],
    ['URL( in an extra', { extras: { glow: 'URL(https://example.invalid/a.png)' } }, 'glow'],
    ['uRl( in a card background', { effects: { node_card: { background: '#000 uRl(//example.invalid/a.png)' } } }, 'node_card.background'],
    ['url( in an edge filter', { effects: { edge_selected: { filter: 'url(https://example.invalid/f.svg#f)' } } }, 'edge_selected.filter'],
    ['@import', { extras: { glow: '@import "https://example.invalid/a.css"' } }, 'glow'],
    ['@IMPORT in an effect', { effects: { node_card_hover: { border_color: '@IMPORT x' } } }, 'node_card_hover.border_color'],
    ['expression(', { variables: { text_main: 'expression(alert(1))' } }, 'text_main'],
    ['Expression( in an effect', { effects: { edge_glow: { filter: 'Expression(alert(1))' } } }, 'edge_glow.filter'],
    [
      'image-set( with a bare address',
      { effects: { node_card: { background: '-webkit-image-set("https://example.invalid/a.png" 1x)' } } },
      'node_card.background',
    ],
    ['image( with a bare address', { variables: { bg_surface: 'image("https://example.invalid/a.png")' } }, 'bg_surface'],
    ['src( with a bare address', { extras: { glow: 'SRC("https://example.invalid/a.png")' } }, 'glow'],
  ])('%s is rejected', (_, part, name) => {
    const given = part as ParsedTheme
    const theme: ParsedTheme = { ...given, name: 'evil', variables: { dot_color: '#123', ...(given.variables as object) } }
    const { css, rejected } = cssOf(theme)
    expect(rejected).toEqual([name])
    expect(css).toBe("[data-theme='evil'] {\n  --dot-color: #123;\n}")
  })

  // The canvas asks whether the links glow: exactly when the CSS holds the glow's declaration.
  it.each([
    ['a filter', { edge_glow: { filter: 'drop-shadow(0 0 2px red)' } }, true],
    ['an empty filter', { edge_glow: { filter: '' } }, false],
    ['a null filter', { edge_glow: { filter: null } }, false],
    ['an unsafe filter', { edge_glow: { filter: 'blur(1px)}*{color:red' } }, false],
    ['no glow', { node_card: { filter: 'blur(1px)' } }, false],
    ['a glow that is no map', { edge_glow: 'blur(1px)' }, false],
    ['effects that are no map', 'edge_glow', false],
  ])('themeWritesEffect with %s: %s', (_, effects, writes) => {
    const theme: ParsedTheme = { name: 'n', effects }
    expect(themeWritesEffect(theme, 'edge_glow', 'filter')).toBe(writes)
    expect(cssOf(theme).css?.includes('.edge-line-visible')).toBe(writes)
  })

  it.each([["it's"], ['a]b'], ['x y'], [''], ['a{'], [undefined], [{ a: 1 }]])(
    'a theme named %j writes nothing at all',
    (name) => {
      const { css, rejected } = cssOf({ name, variables: { bg_canvas: '#000' } })
      expect(css).toBeNull()
      expect(rejected).toHaveLength(1)
    },
  )
})

/** A sheet's rules as the object model gives them back: selector and declarations of each. */
function rulesOf(sheet: CSSStyleSheet): string[] {
  return [...sheet.cssRules].map((rule) =>
    rule instanceof CSSStyleRule ? `${rule.selectorText} { ${rule.style.cssText} }` : `not a style rule: ${rule.cssText}`,
  )
}

/** The theme sheet's rules; null while there is no theme element. */
function sheetRules(): string[] | null {
  const element = document.getElementById(THEME_STYLE_ID)
  return element instanceof HTMLStyleElement ? rulesOf(element.sheet!) : null
}

/** The rules of a CSS text parsed as a sheet of its own (in the page only while read). */
function parsedRules(css: string): string[] {
  const style = document.createElement('style')
  style.textContent = css
  document.head.appendChild(style)
  const rules = rulesOf(style.sheet!)
  style.remove()
  return rules
}

describe('the themes store', () => {
  let native: FakeNative
  const root = document.documentElement
  let warn: ReturnType<typeof vi.spyOn>

  beforeEach(() => {
    setActivePinia(createPinia())
    native = installFakeNative()
    document.getElementById(THEME_STYLE_ID)?.remove()
    root.removeAttribute('data-theme')
    root.style.removeProperty('--font-scale')
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  afterEach(() => uninstallFakeNative())

  const custom = (name: string, yaml = `name: ${name}\nvariables:\n  bg_canvas: "#010203"\n`) =>
    invoke('create_theme', { input: { name, display_name: name, yaml_content: yaml } })

  it('starts on light: one :root rule, data-theme light, the font scale, nothing stored', async () => {
    localStorage.setItem('kavex-font-scale', '1.2')
    const store = useThemesStore()
    await store.initialize()
    expect(store.currentThemeName).toBe('light')
    expect(sheetRules()).toEqual(parsedRules(lightCss))
    expect(root.getAttribute('data-theme')).toBe('light')
    expect(root.style.getPropertyValue('--font-scale')).toBe('1.2')
    expect(localStorage.getItem('kavex-theme')).toBeNull()
    expect(store.builtinThemes.map((t) => t.name)).toEqual(['cyber', 'dark', 'light', 'pitch-black'])
  })

  it('reads no theme before the YAML reader is in; the start-up fetches it and then applies the theme', async () => {
    vi.resetModules()
    const pinia = await import('pinia')
    pinia.setActivePinia(pinia.createPinia())
    const fresh = await import('../../src/stores/themes')
    expect(fresh.parseThemeYaml('name: x')).toBeNull()
    const store = fresh.useThemesStore()
    await store.initialize()
    expect(fresh.parseThemeYaml('name: x')).toEqual({ name: 'x' })
    expect(sheetRules()).toEqual(parsedRules(lightCss))
    expect(root.getAttribute('data-theme')).toBe('light')
    expect(console.error).not.toHaveBeenCalled()
  })

  it('a stored name of a deleted theme falls back to light without writing storage', async () => {
    localStorage.setItem('kavex-theme', 'gone')
    const store = useThemesStore()
    await store.initialize()
    expect(store.currentThemeName).toBe('light')
    expect(localStorage.getItem('kavex-theme')).toBe('gone')
  })

  it('with no themes at all nothing is written but the font scale', async () => {
    native.themes.clear()
    const store = useThemesStore()
    await store.initialize()
    expect(store.currentThemeName).toBe('light')
    expect(sheetRules()).toBeNull()
    expect(root.hasAttribute('data-theme')).toBe(false)
    expect(root.style.getPropertyValue('--font-scale')).toBe('1')
  })

  it('a failed load keeps the page as it was and says why', async () => {
    native.handle('get_themes', () => {
      throw 'Database error: disk I/O error'
    })
    const store = useThemesStore()
    await store.initialize()
    expect(store.error).toBe('Failed to load themes: Database error: disk I/O error')
    expect(store.isLoading).toBe(false)
    expect(sheetRules()).toBeNull()
  })

  it.each([
    ['light', 'dark'],
    ['dark', 'pitch-black'],
    ['pitch-black', 'cyber'],
    ['cyber', 'light'],
    ['mine', 'light'],
  ])('cycles from %s to %s', async (from, to) => {
    await custom('mine')
    localStorage.setItem('kavex-theme', from)
    const store = useThemesStore()
    await store.initialize()
    store.cycleTheme()
    expect(store.currentThemeName).toBe(to)
    expect(localStorage.getItem('kavex-theme')).toBe(to)
    expect(root.getAttribute('data-theme')).toBe(to)
  })

  it('without the next built-in the cycle follows the list order, wrapping', async () => {
    native.themes.delete('builtin-light')
    await custom('zeta')
    const store = useThemesStore()
    await store.initialize()
    // List: cyber, dark, pitch-black, zeta. No light: the first theme is current.
    expect(store.currentThemeName).toBe('cyber')
    // After cyber comes light, which is missing: the list's next one.
    store.cycleTheme()
    expect(store.currentThemeName).toBe('dark')
    store.cycleTheme()
    expect(store.currentThemeName).toBe('pitch-black')
    store.setTheme('zeta')
    store.cycleTheme()
    expect(store.currentThemeName).toBe('cyber')
  })

  it('setTheme with an unknown name warns and changes nothing', async () => {
    const store = useThemesStore()
    await store.initialize()
    store.setTheme('nope')
    expect(warn).toHaveBeenCalledWith("[Store] Theme 'nope' not found")
    expect(store.currentThemeName).toBe('light')
    expect(localStorage.getItem('kavex-theme')).toBeNull()
  })

  it('deleting the current custom theme goes to light and stores it', async () => {
    const mine = await custom('mine')
    localStorage.setItem('kavex-theme', 'mine')
    const store = useThemesStore()
    await store.initialize()
    expect(sheetRules()).toEqual(parsedRules("[data-theme='mine'] {\n  --bg-canvas: #010203;\n}"))
    native.calls.length = 0
    expect(await store.deleteTheme(mine.id)).toBe(true)
    expect(native.calls).toEqual([{ cmd: 'delete_theme', args: { id: mine.id } }])
    expect(store.customThemes).toEqual([])
    expect(store.currentThemeName).toBe('light')
    expect(localStorage.getItem('kavex-theme')).toBe('light')
    expect(sheetRules()).toEqual(parsedRules(lightCss))
  })

  it('built-in and unknown themes never reach delete_theme', async () => {
    const store = useThemesStore()
    await store.initialize()
    native.calls.length = 0
    expect(await store.deleteTheme('builtin-dark')).toBe(false)
    expect(await store.deleteTheme('no-such-id')).toBe(false)
    expect(native.calls).toEqual([])
    expect(store.themes).toHaveLength(4)
  })

  it('a definition that does not parse leaves the CSS and data-theme, refreshes the font scale', async () => {
    await custom('broken', 'name: broken\nvariables: [unclosed\n')
    const store = useThemesStore()
    await store.initialize()
    localStorage.setItem('kavex-font-scale', '1.4')
    store.setTheme('broken')
    expect(console.error).toHaveBeenCalledWith('[Store] Failed to parse current theme YAML')
    expect(sheetRules()).toEqual(parsedRules(lightCss))
    expect(root.getAttribute('data-theme')).toBe('light')
    expect(root.style.getPropertyValue('--font-scale')).toBe('1.4')
  })

  it('a hostile custom theme is applied without its rejected values', async () => {
    await custom('sly', 'name: sly\nvariables:\n  bg_canvas: "#000"\n  text_main: "red;} * { display: none"\n')
    const store = useThemesStore()
    await store.initialize()
    store.setTheme('sly')
    expect(sheetRules()).toEqual(parsedRules("[data-theme='sly'] {\n  --bg-canvas: #000;\n}"))
    expect(warn).toHaveBeenCalledWith('[Store] Theme value rejected: text_main')
    expect(root.getAttribute('data-theme')).toBe('sly')
  })

  it('the sheet holds exactly the rules of the theme shown, set through the object model', async () => {
    const fixed = document.createElement('style')
    fixed.textContent = ':root { --bg-canvas: #fff; }'
    document.head.appendChild(fixed)
    localStorage.setItem('kavex-theme', 'cyber')
    const store = useThemesStore()
    await store.initialize()
    const element = document.getElementById(THEME_STYLE_ID)!
    expect(sheetRules()).toEqual(parsedRules(cyberCss))
    expect(element.textContent).toBe('')
    // After the fixed sheet, so that its rules win over fixed ones of equal weight.
    expect(element.previousElementSibling).toBe(fixed)
    expect(document.head.lastElementChild).toBe(element)
    store.setTheme('light')
    expect(document.getElementById(THEME_STYLE_ID)).toBe(element)
    expect(sheetRules()).toEqual(parsedRules(lightCss))
    expect(element.textContent).toBe('')
    fixed.remove()
  })

  it('a hostile theme reaches the sheet without a rule or an address of its own', async () => {
    const yaml = [
      'name: sly',
      'variables:',
      '  bg_canvas: "#000"',
      '  text_main: "rgb(1,2,3);}body{display:none}"',
      '  bg_surface: "url(https://example.invalid/a.png)"',
      'extras:',
      '  glow: "URL(https://example.invalid/b.png)"',
      '  sheet: \'@import "https://example.invalid/c.css"\'',
      'effects:',
      '  node_card:',
      '    box_shadow: 0 0 1px red',
      '    background: "expression(alert(1))"',
      '  edge_glow:',
      '    filter: "url(https://example.invalid/f.svg#f)"',
      '',
    ].join('\n')
    await custom('sly', yaml)
    const store = useThemesStore()
    await store.initialize()
    store.setTheme('sly')
    const kept = "[data-theme='sly'] {\n  --bg-canvas: #000;\n}\n\n[data-theme='sly'] .node-card {\n  box-shadow: 0 0 1px red;\n}"
    expect(sheetRules()).toEqual(parsedRules(kept))
    for (const name of ['text_main', 'bg_surface', 'glow', 'sheet', 'node_card.background', 'edge_glow.filter']) {
      expect(warn).toHaveBeenCalledWith(`[Store] Theme value rejected: ${name}`)
    }
    const element = document.getElementById(THEME_STYLE_ID) as HTMLStyleElement
    const written = [...element.sheet!.cssRules].map((rule) => rule.cssText).join('\n')
    expect(written).not.toMatch(/url\(|@import|expression\(|body/i)
    expect(element.textContent).toBe('')
    expect(root.getAttribute('data-theme')).toBe('sly')
  })

  it('applyThemeCss replaces a non-style element of its id and empties the sheet for no rules', () => {
    const stray = document.createElement('div')
    stray.id = THEME_STYLE_ID
    document.head.appendChild(stray)
    applyThemeCss([{ selectors: ['.a', '.b'], declarations: [['--x', '1'], ['color', 'red']] }])
    expect(stray.isConnected).toBe(false)
    expect(sheetRules()).toEqual(parsedRules('.a,\n.b {\n  --x: 1;\n  color: red;\n}'))
    applyThemeCss([])
    expect(sheetRules()).toEqual(parsedRules(''))
  })

  it('createTheme appends without applying; updateTheme reloads and re-applies the current theme', async () => {
    const store = useThemesStore()
    await store.initialize()
    const yaml = 'name: sea\nvariables:\n  bg_canvas: "#0000aa"\n'
    const sea = await store.createTheme({ name: 'sea', display_name: 'Sea', yaml_content: yaml })
    expect(store.themes.at(-1)).toEqual(sea)
    expect(store.currentThemeName).toBe('light')
    store.setTheme('sea')
    await store.updateTheme({ id: sea.id, display_name: 'Deep sea', yaml_content: yaml.replace('aa', 'bb') })
    expect(store.currentTheme?.display_name).toBe('Deep sea')
    expect(sheetRules()).toEqual(parsedRules("[data-theme='sea'] {\n  --bg-canvas: #0000bb;\n}"))
    await expect(store.createTheme({ name: 'sea', display_name: 'x', yaml_content: yaml })).rejects.toBe(
      "Theme with name 'sea' already exists",
    )
    await expect(store.updateTheme({ id: 'builtin-dark', display_name: 'x', yaml_content: yaml })).rejects.toBe(
      'Cannot modify built-in themes',
    )
  })

  it('validateYaml answers the native check as a flag', async () => {
    const store = useThemesStore()
    expect(await store.validateYaml(BUILTIN_THEME_TEXTS.dark!)).toBe(true)
    expect(await store.validateYaml('is_dark: true\n')).toBe(false)
  })
})
