// Rewrites the mathematics of one note from LaTeX into Typst math with a single model request.
// Notes render math with Typst; text written by a model or pasted from elsewhere often is LaTeX.

export const TYPST_MATH_GUIDE = [
  'Typst math syntax:',
  '- Fractions: a/b or frac(a, b) (LaTeX: \\frac{a}{b})',
  '- Roots: sqrt(x), root(n, x) (LaTeX: \\sqrt{x}, \\sqrt[n]{x})',
  '- Subscripts and superscripts, with parentheses around compound indices: x_(i+1), x^(n+1) (LaTeX: x_{i+1}, x^{n+1})',
  '- Sums, integrals and products with limits: sum_(i=0)^n i, integral_0^1 f(x) dif x, product_(i=1)^n (LaTeX: \\sum_{i=0}^n i, \\int_0^1 f(x) \\, dx, \\prod_{i=1}^n)',
  '- Greek letters by bare name: alpha, beta, pi (LaTeX: \\alpha, \\beta, \\pi)',
  '- Accents: hat(x), arrow(x), overline(x), dot(x) (LaTeX: \\hat{x}, \\vec{x}, \\overline{x}, \\dot{x})',
  '- Operators and relations by name or symbol: times, dot, <=, >=, ->, in, subset (LaTeX: \\times, \\cdot, \\leq, \\geq, \\rightarrow, \\in, \\subset)',
  '- Matrices and column vectors: mat(1, 2; 3, 4), vec(x, y, z) (LaTeX: \\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix})',
  '- Text inside math in double quotation marks: "word" (LaTeX: \\text{word}); bold: bold(v) (LaTeX: \\mathbf{v}); blackboard letters: bb(R) (LaTeX: \\mathbb{R})',
].join('\n')

export const TYPST_REFORMAT_PROMPT = [
  'You reformat the mathematics in a note so that it uses Typst math syntax.',
  '',
  'Rewrite every mathematical expression in Typst syntax and wrap it in math delimiters: a single dollar ' +
    'sign on each side for inline math ($x^2$) and two dollar signs on each side for display (block) math ' +
    '($$sum_(i=1)^n i$$). Leave all non-mathematical text, the Markdown structure, code blocks and math that ' +
    'is already correct Typst unchanged.',
  '',
  TYPST_MATH_GUIDE,
  '',
  'Rules:',
  '1. Output only the full note content with the math converted: no explanations, no commentary, no code fences.',
  '2. Change only mathematical notation; preserve everything else exactly.',
  '3. If the note contains no math, return it unchanged.',
].join('\n')

/** One model request: the prompt and the system text in, the reply text (or none) out. */
export type MathReformatGenerator = (prompt: string, system: string) => Promise<string | null | undefined>

// The whole reply must be one fence; fences inside a longer reply belong to the note.
const WHOLE_REPLY_FENCE = /^```[A-Za-z]*\n(?:([\s\S]*)\n)?```$/

/** The trimmed reply, unwrapped when the whole of it is one code fence named by letters only. */
export function stripCodeFence(reply: string): string {
  const trimmed = reply.trim()
  const fence = WHOLE_REPLY_FENCE.exec(trimmed)
  return fence ? (fence[1] ?? '') : trimmed
}

/**
 * The note with its math in Typst, or the note itself when the model gave nothing to use. A blank
 * note sends no request; a failed request rejects.
 */
export async function reformatMathToTypst(note: string, generate: MathReformatGenerator): Promise<string> {
  if (note.trim() === '') return note
  const reformatted = stripCodeFence((await generate(note, TYPST_REFORMAT_PROMPT)) ?? '')
  // A fence around nothing but blanks would otherwise blank the note.
  return reformatted.trim() === '' ? note : reformatted
}

// A reformat that loses most of a note is a cut-off reply, not a math change.
const TRUNCATION_MIN_NOTE_LENGTH = 200

/** The refusal of format_math when a reformat lost too much of the note to be saved. */
export const TRUNCATED_REFORMAT_RESULT =
  'Error: the reformatted text was much shorter than the note, so nothing was saved'

/** Whether a reformatted text is too short to replace a note: under half of a note of 200 or more. */
export function isTruncatedReformat(note: string, reformatted: string): boolean {
  return note.length >= TRUNCATION_MIN_NOTE_LENGTH && reformatted.length < note.length / 2
}
