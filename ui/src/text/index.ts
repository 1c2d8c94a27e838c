// The note text helpers, for modules that want them in one import.

export * from './frontmatter'
export * from './hashtags'
export * from './noteText'
export * from './wikilinks'
