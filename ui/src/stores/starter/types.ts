// The shape of the starter content that a reset puts into the default workspace.

export interface StarterNote {
  key: string
  canvas_x: number
  canvas_y: number
  width: number
  height: number
  color_theme?: string
  /** Absent: the native default, a plain note. */
  node_type?: string
}

export interface StarterLink {
  sourceKey: string
  targetKey: string
  linkType: string
  /** "" for no label. */
  labelKey: string
  directed: boolean
}

export interface StarterTag {
  tag: string
  nodeKeys: readonly string[]
}

export interface StarterStoryline {
  nodeKeys: readonly string[]
  color: string
}

/** Every text function falls back to English for a language it does not know. */
export interface StarterContent {
  notes: readonly StarterNote[]
  links: readonly StarterLink[]
  tags: readonly StarterTag[]
  storyline: StarterStoryline
  titles(language: string): Record<string, string>
  texts(language: string): Record<string, string>
  /** "" for an empty or unknown key. */
  linkLabel(labelKey: string, language: string): string
  storylineText(language: string): { title: string; description: string }
}
