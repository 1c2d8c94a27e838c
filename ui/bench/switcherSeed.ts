// The workspaces both sides of the switcher benchmark list: 2,000 names from a few words, some
// with accents, so a typed query keeps anything from all of them to none.
const first = ['Projet', 'Research', 'Études', 'Garden', 'Café', 'Archive', 'Übersicht', 'Notes', 'Reading', 'Thèse']
const second = ['alpha', 'régional', 'north', 'sommaire', 'data', 'draft', 'literatur', 'méthode', 'review', 'plan']

export interface SeedWorkspace {
  id: string
  name: string
  created_at: number
}

export function benchWorkspaces(count: number): SeedWorkspace[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `ws-${i}`,
    name: `${first[i % first.length]} ${second[Math.floor(i / first.length) % second.length]} ${i}`,
    created_at: 1_700_000_000_000 + i * 1000,
  }))
}

/** The keys typed: narrowing queries and back-spaces, with and without accents. */
export const benchKeystrokes: readonly string[] = [
  ...'etudes', ...Array(6).fill('Backspace'),
  ...'cafe 1', ...Array(6).fill('Backspace'),
  ...'research 4', ...Array(10).fill('Backspace'),
  ...'thèse mé', ...Array(8).fill('Backspace'),
  ...'no such', ...Array(7).fill('Backspace'),
]
