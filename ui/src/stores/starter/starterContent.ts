// NOT BUILT YET: the starter content of the first-run work (seventeen notes in five languages)
// replaces this small English placeholder.

import type { StarterContent } from './types'

const titles: Record<string, string> = {
  gettingStarted: 'Getting Started',
  projectKickoff: 'Project Kickoff',
  keyFindings: 'Key Findings',
}

const texts: Record<string, string> = {
  gettingStarted: '# Getting Started\n\nDrag notes to arrange them. Link them with [[Project Kickoff]].',
  projectKickoff: '# Project Kickoff\n\nWhere the story begins. #demo-project',
  keyFindings: '# Key Findings\n\nWhat the project found. #demo-project',
}

const labels: Record<string, string> = { seeAlso: 'see also' }

export const starterContent: StarterContent = {
  notes: [
    { key: 'gettingStarted', canvas_x: 100, canvas_y: 100, width: 320, height: 220 },
    { key: 'projectKickoff', canvas_x: 520, canvas_y: 100, width: 260, height: 160, color_theme: '#8b5cf6' },
    { key: 'keyFindings', canvas_x: 520, canvas_y: 360, width: 260, height: 160 },
  ],
  links: [{ sourceKey: 'gettingStarted', targetKey: 'keyFindings', linkType: 'related', labelKey: 'seeAlso', directed: true }],
  tags: [{ tag: 'demo-project', nodeKeys: ['projectKickoff', 'keyFindings'] }],
  storyline: { nodeKeys: ['projectKickoff', 'keyFindings'], color: '#8b5cf6' },
  titles: () => ({ ...titles }),
  texts: () => ({ ...texts }),
  linkLabel: (labelKey) => labels[labelKey] ?? '',
  storylineText: () => ({ title: 'Project Story', description: 'From kickoff to findings' }),
}
