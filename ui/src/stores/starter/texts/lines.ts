/** A note text written line by line; an empty string is a blank line. */
export const lines = (...rows: string[]): string => rows.join('\n')
