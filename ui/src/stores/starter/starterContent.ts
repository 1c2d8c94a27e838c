// The starter content of the default workspace: four help notes and a small demonstration project,
// in the five interface languages. These are the routine's own tables, not catalogue texts: they
// become notes the user owns and edits, so a later catalogue change must not rewrite them.

import type { StarterContent, StarterKey, StarterLink, StarterNote, StarterTexts } from './types'
import { deTexts } from './texts/de'
import { enTexts } from './texts/en'
import { esTexts } from './texts/es'
import { frTexts } from './texts/fr'
import { itTexts } from './texts/it'

type Language = 'en' | 'de' | 'fr' | 'es' | 'it'
type ByLanguage<T> = Record<Language, T>

/** The entry of that language, else the English one; own keys only, so "constructor" is no language. */
function pick<T>(table: ByLanguage<T>, language: string): T {
  return Object.hasOwn(table, language) ? table[language as Language] : table.en
}

const citationTitle = 'Doe et al. 2024'

// Every wikilink in the texts names one of these, in the same language.
const titles: ByLanguage<StarterTexts> = {
  en: {
    gettingStarted: 'Getting Started',
    importingFiles: 'Importing Files',
    mathReference: 'Typst Math Reference',
    mermaidDemo: 'Mermaid Diagrams',
    researchIdea: 'Research Hypothesis',
    quickNote: '',
    counterpoint: 'Alternative View',
    evidence: 'Supporting Evidence',
    projectKickoff: 'Project Kickoff',
    experimentRun: 'Experiment Run',
    keyFindings: 'Key Findings',
    demoCitation: citationTitle,
    demoComment: 'Reviewer Comment',
    demoCharacter: 'Dr. Ada Example',
    demoLocation: 'Field Station North',
    demoTerm: 'Knowledge Graph',
    demoItem: 'Sensor Kit A',
  },
  de: {
    gettingStarted: 'Erste Schritte mit Kavex',
    importingFiles: 'Dateien importieren',
    mathReference: 'Typst Mathe-Referenz',
    mermaidDemo: 'Mermaid-Diagramme',
    researchIdea: 'Forschungshypothese',
    quickNote: '',
    counterpoint: 'Alternative Sicht',
    evidence: 'Unterstutzende Belege',
    projectKickoff: 'Projektstart',
    experimentRun: 'Experimentlauf',
    keyFindings: 'Zentrale Ergebnisse',
    demoCitation: citationTitle,
    demoComment: 'Gutachterkommentar',
    demoCharacter: 'Dr. Ada Beispiel',
    demoLocation: 'Feldstation Nord',
    demoTerm: 'Wissensgraph',
    demoItem: 'Sensorkit A',
  },
  fr: {
    gettingStarted: 'Premiers pas avec Kavex',
    importingFiles: 'Importer des fichiers',
    mathReference: 'Reference Typst Math',
    mermaidDemo: 'Diagrammes Mermaid',
    researchIdea: 'Hypothese de Recherche',
    quickNote: '',
    counterpoint: 'Vue Alternative',
    evidence: 'Preuves de Support',
    projectKickoff: 'Lancement du Projet',
    experimentRun: 'Phase de Test',
    keyFindings: 'Resultats Cles',
    demoCitation: citationTitle,
    demoComment: 'Commentaire du Relecteur',
    demoCharacter: 'Dr Ada Exemple',
    demoLocation: 'Station de Terrain Nord',
    demoTerm: 'Graphe de Connaissances',
    demoItem: 'Kit de Capteurs A',
  },
  es: {
    gettingStarted: 'Primeros pasos con Kavex',
    importingFiles: 'Importar archivos',
    mathReference: 'Referencia Typst Math',
    mermaidDemo: 'Diagramas Mermaid',
    researchIdea: 'Hipotesis de Investigacion',
    quickNote: '',
    counterpoint: 'Vista Alternativa',
    evidence: 'Evidencia de Apoyo',
    projectKickoff: 'Inicio del Proyecto',
    experimentRun: 'Fase de Experimento',
    keyFindings: 'Hallazgos Clave',
    demoCitation: citationTitle,
    demoComment: 'Comentario del Revisor',
    demoCharacter: 'Dra. Ada Ejemplo',
    demoLocation: 'Estacion de Campo Norte',
    demoTerm: 'Grafo de Conocimiento',
    demoItem: 'Kit de Sensores A',
  },
  it: {
    gettingStarted: 'Primi passi con Kavex',
    importingFiles: 'Importare file',
    mathReference: 'Riferimento Typst Math',
    mermaidDemo: 'Diagrammi Mermaid',
    researchIdea: 'Ipotesi di Ricerca',
    quickNote: '',
    counterpoint: 'Vista Alternativa',
    evidence: 'Prove di Supporto',
    projectKickoff: 'Avvio del Progetto',
    experimentRun: 'Fase Sperimentale',
    keyFindings: 'Risultati Chiave',
    demoCitation: citationTitle,
    demoComment: 'Commento del Revisore',
    demoCharacter: 'Dr.ssa Ada Esempio',
    demoLocation: 'Stazione di Campo Nord',
    demoTerm: 'Grafo della Conoscenza',
    demoItem: 'Kit Sensori A',
  },
}

const texts: ByLanguage<StarterTexts> = { en: enTexts, de: deTexts, fr: frTexts, es: esTexts, it: itTexts }

type LabelKey = 'seeAlso' | 'diagrams' | 'references' | 'backedBy' | 'challenges' | 'disputes' | 'example' | 'source'

const labels: ByLanguage<Record<LabelKey, string>> = {
  en: {
    seeAlso: 'see also',
    diagrams: 'diagrams',
    references: 'references',
    backedBy: 'backed by',
    challenges: 'challenges',
    disputes: 'disputes',
    example: 'example',
    source: 'source',
  },
  de: {
    seeAlso: 'siehe auch',
    diagrams: 'Diagramme',
    references: 'Referenzen',
    backedBy: 'gestützt durch',
    challenges: 'widerspricht',
    disputes: 'bestreitet',
    example: 'Beispiel',
    source: 'Quelle',
  },
  fr: {
    seeAlso: 'voir aussi',
    diagrams: 'diagrammes',
    references: 'références',
    backedBy: 'soutenu par',
    challenges: 'contredit',
    disputes: 'conteste',
    example: 'exemple',
    source: 'source',
  },
  es: {
    seeAlso: 'ver también',
    diagrams: 'diagramas',
    references: 'referencias',
    backedBy: 'respaldado por',
    challenges: 'contradice',
    disputes: 'disputa',
    example: 'ejemplo',
    source: 'fuente',
  },
  it: {
    seeAlso: 'vedi anche',
    diagrams: 'diagrammi',
    references: 'riferimenti',
    backedBy: 'supportato da',
    challenges: 'contraddice',
    disputes: 'contesta',
    example: 'esempio',
    source: 'fonte',
  },
}

const storylineTexts: ByLanguage<{ title: string; description: string }> = {
  en: { title: 'Project Story', description: 'From kickoff to findings' },
  de: { title: 'Projektgeschichte', description: 'Vom Start zu den Ergebnissen' },
  fr: { title: 'Recit du Projet', description: 'Du lancement aux resultats' },
  es: { title: 'Historia del Proyecto', description: 'Del inicio a los hallazgos' },
  it: { title: 'Storia del Progetto', description: "Dall'avvio ai risultati" },
}

const note = (
  key: StarterKey,
  canvas_x: number,
  canvas_y: number,
  width: number,
  height: number,
  extra: Pick<StarterNote, 'color_theme' | 'node_type' | 'tag'> = {},
): StarterNote => ({ key, canvas_x, canvas_y, width, height, ...extra })

const blue = 'rgba(59, 130, 246, 0.18)'
const yellow = 'rgba(234, 179, 8, 0.18)'
const orange = 'rgba(249, 115, 22, 0.18)'
const green = 'rgba(34, 197, 94, 0.18)'

const link = (
  sourceKey: StarterKey,
  targetKey: StarterKey,
  linkType: string,
  labelKey: LabelKey | '',
  directed: boolean,
): StarterLink => ({ sourceKey, targetKey, linkType, labelKey, directed })

export const starterContent: StarterContent = {
  // In creation order: later notes' titles resolve the links that earlier texts wait with.
  notes: [
    note('gettingStarted', 100, 100, 500, 600),
    note('importingFiles', 700, 100, 520, 720),
    note('mathReference', 100, 780, 560, 620),
    note('mermaidDemo', 700, 900, 520, 800),
    note('researchIdea', 1340, 100, 400, 320, { color_theme: blue }),
    note('quickNote', 1340, 480, 300, 150, { color_theme: yellow }),
    note('counterpoint', 1340, 700, 380, 280, { color_theme: orange }),
    note('evidence', 1340, 1040, 380, 280, { color_theme: green }),
    note('projectKickoff', 1860, 180, 380, 240, { tag: 'demo-project' }),
    note('experimentRun', 1860, 470, 380, 240, { tag: 'demo-project' }),
    note('keyFindings', 1860, 760, 380, 240, { tag: 'demo-project' }),
    note('demoCitation', 2400, 760, 400, 240, { node_type: 'citation' }),
    note('demoComment', 1340, 1380, 360, 140, { node_type: 'comment' }),
    note('demoCharacter', 1860, 1350, 340, 170, { node_type: 'character', tag: 'entity-types' }),
    note('demoLocation', 2240, 1350, 340, 170, { node_type: 'location', tag: 'entity-types' }),
    note('demoTerm', 1860, 1560, 340, 170, { node_type: 'term', tag: 'entity-types' }),
    note('demoItem', 2240, 1560, 340, 170, { node_type: 'item', tag: 'entity-types' }),
  ],
  links: [
    link('gettingStarted', 'importingFiles', 'related', 'seeAlso', false),
    link('gettingStarted', 'mathReference', 'related', '', false),
    link('gettingStarted', 'mermaidDemo', 'related', 'diagrams', false),
    link('importingFiles', 'mathReference', 'cites', 'references', true),
    link('mathReference', 'mermaidDemo', 'cites', '', true),
    link('researchIdea', 'evidence', 'supports', 'backedBy', true),
    // The same relation back: a pair of one-way links, not one two-way link.
    link('evidence', 'researchIdea', 'supports', '', true),
    link('counterpoint', 'researchIdea', 'contradicts', 'challenges', true),
    link('counterpoint', 'evidence', 'blocks', 'disputes', true),
    link('quickNote', 'researchIdea', 'related', '', false),
    link('gettingStarted', 'researchIdea', 'cites', 'example', true),
    link('keyFindings', 'demoCitation', 'cites', 'source', true),
    link('demoComment', 'researchIdea', 'related', '', false),
  ],
  storyline: { nodeKeys: ['projectKickoff', 'experimentRun', 'keyFindings'], color: '#8b5cf6' },
  titles: (language) => ({ ...titles.en, ...pick(titles, language) }),
  texts: (language) => ({ ...texts.en, ...pick(texts, language) }),
  linkLabel: (labelKey, language) => {
    if (!Object.hasOwn(labels.en, labelKey)) return ''
    const key = labelKey as LabelKey
    return pick(labels, language)[key] ?? labels.en[key]
  },
  storylineText: (language) => ({ ...pick(storylineTexts, language) }),
}
