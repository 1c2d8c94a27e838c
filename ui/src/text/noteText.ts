// Small text helpers of notes and workspace names, shared by the stores and the views.

import type { Workspace } from '../bridge/contracts'
import { stripFrontmatter } from './frontmatter'

export const MAX_SLUG_LENGTH = 50
export const MAX_WORKSPACE_NAME_LENGTH = 100
export const UNTITLED_WORKSPACE = 'Untitled Workspace'

const umlauts: Record<string, string> = { ä: 'ae', ö: 'oe', ü: 'ue', ß: 'ss' }

/** A slug of at most 50 characters of "a"-"z", "0"-"9", "_" and "-"; it may be empty. */
export function slugify(text: string): string {
  return text
    .toLowerCase()
    .replace(/[äöüß]/g, (ch) => umlauts[ch]!)
    .replace(/[^a-z0-9_-]+/g, '-')
    .replace(/-+/g, '-')
    .replace(/^[-_]+/, '')
    .replace(/-+$/, '')
    .slice(0, MAX_SLUG_LENGTH)
    .replace(/-+$/, '')
}

/** The tag rule under the name the document graph and the file import use. */
export const toTagName = slugify

export interface Heading {
  level: number
  text: string
}

/** The headings of a note's body, fenced code left out. */
export function headingOutline(text: string): Heading[] {
  const headings: Heading[] = []
  let inCode = false
  for (const line of stripFrontmatter(text).split(/\r?\n/)) {
    const trimmed = line.trim()
    if (trimmed.startsWith('```') || trimmed.startsWith('~~~')) {
      inCode = !inCode
      continue
    }
    if (inCode) continue
    const heading = /^(#{1,6})[ \t]+(.*)$/.exec(line)
    const rest = heading?.[2]!.trim()
    if (heading && rest) headings.push({ level: heading[1]!.length, text: rest })
  }
  return headings
}

// Innermost tags first, until none is left, so "<scr<b>ipt>" cannot leave a tag behind.
const tag = /<[^<>]*>/g
const controlCharacters = /[\u0000-\u001f\u007f]/g

/**
 * A workspace name as it is stored: trimmed, markup removed with its text kept ("&" stays as
 * typed), control characters removed, at most 100 characters, "Untitled Workspace" when empty.
 */
export function sanitizeWorkspaceName(name: string): string {
  let cleaned = name.trim()
  for (let before = ''; before !== cleaned; ) {
    before = cleaned
    cleaned = cleaned.replace(tag, '')
  }
  cleaned = cleaned.replace(controlCharacters, '').trim()
  cleaned = Array.from(cleaned).slice(0, MAX_WORKSPACE_NAME_LENGTH).join('')
  return cleaned === '' ? UNTITLED_WORKSPACE : cleaned
}

/** What the workspace list in local storage keeps of a workspace. */
export type CachedWorkspace = Pick<Workspace, 'id' | 'name' | 'created_at' | 'vault_path' | 'sync_enabled'>

export function toCachedWorkspace(workspace: Workspace): CachedWorkspace {
  const { id, name, created_at, vault_path, sync_enabled } = workspace
  return { id, name, created_at, vault_path, sync_enabled }
}
