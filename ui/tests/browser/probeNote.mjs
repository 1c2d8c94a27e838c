// The note the rig's content page renders and its content checks read back: front matter, an
// aliased wikilink, display and inline math and a diagram.
export const probeNote = [
  '---',
  'title: Probe',
  'tags: [a, b]',
  '---',
  '# Probe',
  '',
  'See [[Alpha|the first]] and $$a+b$$ with $x$.',
  '',
  '```mermaid',
  'graph TD',
  '  A[Start] --> B[End]',
  '```',
].join('\n')
