// The shape of the starter content that a reset puts into the default workspace.

export type StarterKey =
  | 'gettingStarted'
  | 'importingFiles'
  | 'mathReference'
  | 'mermaidDemo'
  | 'researchIdea'
  | 'quickNote'
  | 'counterpoint'
  | 'evidence'
  | 'projectKickoff'
  | 'experimentRun'
  | 'keyFindings'
  | 'demoCitation'
  | 'demoComment'
  | 'demoCharacter'
  | 'demoLocation'
  | 'demoTerm'
  | 'demoItem'

/** One text per starter note; a language's file must give all of them. */
export type StarterTexts = Record<StarterKey, string>

export interface StarterNote {
  key: string
  canvas_x: number
  canvas_y: number
  width: number
  height: number
  color_theme?: string
  /** Absent: the native default, a plain note. */
  node_type?: string
  /** The note's one stored tag, beside the hashtags its text brings. */
  tag?: string
}

export interface StarterLink {
  sourceKey: string
  targetKey: string
  linkType: string
  /** "" for no label. */
  labelKey: string
  directed: boolean
}

export interface StarterStoryline {
  nodeKeys: readonly string[]
  color: string
}

/** Every text function falls back to English for a language it does not know. */
export interface StarterContent {
  notes: readonly StarterNote[]
  links: readonly StarterLink[]
  storyline: StarterStoryline
  titles(language: string): Record<string, string>
  texts(language: string): Record<string, string>
  /** "" for an empty or unknown key. */
  linkLabel(labelKey: string, language: string): string
  storylineText(language: string): { title: string; description: string }
}
