// The build ships the catalogues compiled; every text must read the same as it does compiled at
// run time, in every language, with values and counts.
import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import { pluralRule } from '../src/i18n'
import { compileMessage, precompiledCatalogue } from '../src/i18n/precompile'
import { flatten, type Tree } from './fixtures/catalogueTree'


const codes = ['en', 'de', 'fr', 'es', 'it'] as const

async function loadPrecompiled(table: Tree): Promise<Tree> {
  const code = precompiledCatalogue(table)
  const mod = (await import(/* @vite-ignore */ `data:text/javascript;base64,${Buffer.from(code).toString('base64')}`)) as { default: Tree }
  return mod.default
}


function translator(messages: Record<string, Tree>, locale: string) {
  const i18n = createI18n({
    legacy: false,
    locale,
    fallbackLocale: 'en',
    messages,
    pluralRules: Object.fromEntries(Object.keys(messages).map((c) => [c, pluralRule])),
    missingWarn: false,
    fallbackWarn: false,
  })
  return i18n.global
}

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!))]

describe('compiled catalogues', async () => {
  const sources = Object.fromEntries(
    await Promise.all(codes.map(async (c) => [c, ((await import(`../src/i18n/locales/${c}.ts`)) as { default: Tree }).default] as const)),
  ) as Record<string, Tree>
  const compiled = Object.fromEntries(await Promise.all(codes.map(async (c) => [c, await loadPrecompiled(sources[c]!)] as const)))

  it.each(codes)('%s: every text reads as it does uncompiled, with values and counts', (code) => {
    const fromSource = translator(sources, code)
    const fromBuild = translator(compiled, code)
    const english = flatten(sources.en!)
    for (const [key, text] of english) {
      const values = Object.fromEntries(placeholders(text).map((p) => [p, `<${p}>`]))
      const expected = fromSource.t(key, values)
      expect(fromBuild.t(key, values), `${code} ${key}`).toBe(expected)
      expect(expected, `${code} ${key}`).not.toBe(key)
      for (const count of [0, 1, 2, 7]) {
        expect(fromBuild.t(key, { ...values, count }, count), `${code} ${key} ${count}`).toBe(fromSource.t(key, { ...values, count }, count))
      }
    }
  })

  it('switching language at run time reads the other compiled table', () => {
    const i18n = translator({ en: compiled.en! }, 'en')
    expect(i18n.t('common.cancel')).toBe('Cancel')
    i18n.setLocaleMessage('de', compiled.de!)
    i18n.locale.value = 'de'
    expect(i18n.t('common.cancel')).toBe('Abbrechen')
    // A key missing from a table still falls back to English.
    i18n.setLocaleMessage('it', {})
    i18n.locale.value = 'it'
    expect(i18n.t('common.cancel')).toBe('Cancel')
  })
})

describe('compiling one text', () => {
  it.each([
    ['plain', 'Search nodes...', {}, undefined, 'Search nodes...'],
    ['empty', '', {}, undefined, ''],
    ['placeholder', 'Could not print: {error}', { error: 'disk full' }, undefined, 'Could not print: disk full'],
    ['repeated placeholder', '{a} and {a}', { a: 'x' }, undefined, 'x and x'],
    ['plural, one', '{count} node | {count} nodes', { count: 1 }, 1, '1 node'],
    ['plural, other', '{count} node | {count} nodes', { count: 3 }, 3, '3 nodes'],
    ['plural without a count', 'one | many', {}, undefined, 'one'],
    ['escaped bar', "a {'|'} b", {}, undefined, 'a | b'],
    ['escaped at-sign', "mail{'@'}example.org", {}, undefined, 'mail@example.org'],
    ['escaped braces', "{'{'}x{'}'}", {}, undefined, '{x}'],
    ['bar inside a plural form', "x {'|'} y | z", {}, 2, 'z'],
    ['value that looks like a message', 'Name: {name}', { name: '{other} | @:x' }, undefined, 'Name: {other} | @:x'],
    ['non-Latin text', 'Größe: {n} – «ok»', { n: 2 }, undefined, 'Größe: 2 – «ok»'],
  ])('%s', async (_, text, values, count, expected) => {
    const table = await loadPrecompiled({ m: text })
    const i18n = translator({ en: table }, 'en')
    const read = count === undefined ? i18n.t('m', values) : i18n.t('m', values, count)
    expect(read).toBe(expected)
    const uncompiled = translator({ en: { m: text } }, 'en')
    expect(read).toBe(count === undefined ? uncompiled.t('m', values) : uncompiled.t('m', values, count))
  })

  it.each([
    ['a bare at-sign', 'mail@example.org'],
    ['an unclosed placeholder', 'Hello {name'],
    ['an empty placeholder', 'Hello {}'],
  ])('a text with %s stops the build, naming its key', (_, text) => {
    expect(() => precompiledCatalogue({ group: { broken: text } })).toThrow(/"group\.broken"/)
    expect(() => compileMessage(text, 'k')).toThrow(/not a valid message/)
  })

  it('an entry that is neither text nor group stops the build', () => {
    expect(() => precompiledCatalogue({ n: 3 } as unknown as Tree)).toThrow(/"n" is neither/)
  })
})
