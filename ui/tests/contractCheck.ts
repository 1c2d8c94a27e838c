// Checks the declared contracts (ui/src/bridge/contracts.ts) against what the native side reads
// and writes: the file a native test writes under the build folder, with the router's parameters
// and the records' field tables. vue-tsc trusts contracts.ts; this makes contracts.ts answer to
// the native side, so a call the router would refuse cannot type-check quietly.
import ts from 'typescript'

export interface NativeParam {
  key: string
  /** "string", "number", "integer", "boolean", "string[]", "u8[]", "record", "channel", "supplied" */
  kind: string
  required: boolean
  record?: string
}
export interface NativeCommand {
  name: string
  params: NativeParam[]
}
export interface NativeField {
  key: string
  /** As for parameters, and "map", "variant", "record[]". */
  kind: string
  nullable: boolean
  required: boolean
  record?: string
  variants?: string[]
}
export interface NativeRecord {
  name: string
  /** The native side sends it, so every null it may hold must be expected. */
  written: boolean
  fields: NativeField[]
}
export interface NativeContracts {
  commands: NativeCommand[]
  records: NativeRecord[]
}

interface Expected {
  kind: string
  record?: string
  variants?: string[]
  nullable: boolean
  required: boolean
}

/** Every disagreement, one line each; none when contracts.ts holds to the native side. */
export function checkContracts(source: string, native: NativeContracts): string[] {
  const file = ts.createSourceFile('contracts.ts', source, ts.ScriptTarget.Latest, true)
  const interfaces = new Map<string, ts.InterfaceDeclaration>()
  const aliases = new Map<string, ts.TypeAliasDeclaration>()
  file.forEachChild((node) => {
    if (ts.isInterfaceDeclaration(node)) interfaces.set(node.name.text, node)
    if (ts.isTypeAliasDeclaration(node)) aliases.set(node.name.text, node)
  })
  const records = new Map(native.records.map((r) => [r.name, r]))
  const read = recordsRead(native, records)
  const errors: string[] = []

  const commands = interfaces.get('Commands')
  if (!commands) return ['contracts.ts declares no interface Commands']
  const routed = new Map(native.commands.map((c) => [c.name, c]))
  for (const member of commands.members) {
    const name = memberName(member)
    const command = routed.get(name)
    if (!command) {
      errors.push(`${name}: the native side has no such command`)
      continue
    }
    const args = argsOf(member, aliases)
    if (!args) {
      errors.push(`${name}: its args are not an object type`)
      continue
    }
    for (const arg of args) {
      const key = memberName(arg)
      const param = command.params.find((p) => p.key === key)
      if (!param) {
        errors.push(`${name}.${key}: the native command reads no such key`)
      } else if (param.kind === 'supplied') {
        errors.push(`${name}.${key}: supplied by the shell, never read from the call`)
      } else {
        const expected = { ...param, nullable: !param.required }
        checkMember(errors, `${name}.${key}`, arg, expected, { read: true, written: false })
      }
    }
    for (const param of command.params) {
      if (param.required && param.kind !== 'supplied' && !args.some((a) => memberName(a) === param.key)) {
        errors.push(`${name}.${param.key}: required by the native side but not declared`)
      }
    }
  }

  const context: Context = { errors, records, read }
  for (const record of native.records) {
    const declared = interfaces.get(record.name)
    if (declared) checkRecord(context, record.name, declared.members, record)
  }
  return errors

  interface Context {
    errors: string[]
    records: Map<string, NativeRecord>
    read: Set<string>
  }

  function checkRecord(
    ctx: Context,
    path: string,
    members: ts.NodeArray<ts.TypeElement>,
    record: NativeRecord,
  ) {
    const use = { read: ctx.read.has(record.name), written: record.written }
    for (const member of members) {
      const key = memberName(member)
      const field = record.fields.find((f) => f.key === key)
      if (!field) ctx.errors.push(`${path}.${key}: the native ${record.name} has no such field`)
      else checkMember(ctx.errors, `${path}.${key}`, member, field, use)
    }
    for (const field of record.fields) {
      if (members.some((m) => memberName(m) === field.key)) continue
      if (use.written) ctx.errors.push(`${path}.${field.key}: sent by the native side but not declared`)
      else if (field.required) ctx.errors.push(`${path}.${field.key}: required by the native side but not declared`)
    }
  }

  function checkMember(
    out: string[],
    path: string,
    member: ts.TypeElement,
    expected: Expected,
    use: { read: boolean; written: boolean },
  ) {
    if (!ts.isPropertySignature(member) || !member.type) {
      out.push(`${path}: not a property with a type`)
      return
    }
    const text = member.type.getText(file)
    const parts = flatten(member.type)
    const admitsNull = parts.some(isNull)
    const admitsUndefined = member.questionToken !== undefined || parts.some(isUndefined)
    if (use.read && expected.required && admitsUndefined) {
      out.push(`${path}: optional here, required by the native side`)
    }
    if (use.read && !expected.nullable && admitsNull) {
      out.push(`${path}: \`${text}\` admits null, which the native side refuses (it reads ${describe(expected)})`)
    }
    if (use.written && expected.nullable && !admitsNull) {
      out.push(`${path}: the native side may send null, which \`${text}\` does not admit`)
    }
    const values = parts.filter((p) => !isNull(p) && !isUndefined(p))
    if (values.length === 0 || !values.every((p) => accepts(path, p, expected, use))) {
      out.push(`${path}: \`${text}\` is not what the native side has there (${describe(expected)})`)
    }
  }

  // Whether a TypeScript type (one member of a union) is a value of the native kind. An inline
  // object type is checked as the record it stands for.
  function accepts(path: string, type: ts.TypeNode, expected: Expected, use: { read: boolean; written: boolean }): boolean {
    switch (expected.kind) {
      case 'string':
        return type.kind === ts.SyntaxKind.StringKeyword || isLiteral(type, ts.SyntaxKind.StringLiteral)
      case 'number':
      case 'integer':
        return type.kind === ts.SyntaxKind.NumberKeyword || isLiteral(type, ts.SyntaxKind.NumericLiteral)
      case 'boolean':
        return (
          type.kind === ts.SyntaxKind.BooleanKeyword ||
          isLiteral(type, ts.SyntaxKind.TrueKeyword) ||
          isLiteral(type, ts.SyntaxKind.FalseKeyword)
        )
      case 'string[]':
        return elementsAre(type, (e) => accepts(path, e, { kind: 'string', nullable: false, required: true }, use))
      case 'u8[]':
        return elementsAre(type, (e) => accepts(path, e, { kind: 'integer', nullable: false, required: true }, use))
      case 'map':
        return (
          ts.isTypeReferenceNode(type) &&
          type.typeName.getText(file) === 'Record' &&
          type.typeArguments?.length === 2 &&
          type.typeArguments.every((a) => a.kind === ts.SyntaxKind.StringKeyword)
        )
      case 'variant':
        return (
          ts.isLiteralTypeNode(type) &&
          ts.isStringLiteral(type.literal) &&
          (expected.variants ?? []).includes(type.literal.text)
        )
      case 'record': {
        const record = expected.record ? records.get(expected.record) : undefined
        if (!record) return false
        if (ts.isTypeReferenceNode(type)) return type.typeName.getText(file) === record.name
        if (ts.isTypeLiteralNode(type)) {
          checkRecord({ errors, records, read }, path, type.members, record)
          return true
        }
        return false
      }
      case 'record[]':
        return elementsAre(type, (e) => accepts(`${path}[]`, e, { ...expected, kind: 'record' }, use))
      case 'channel':
        return true
      default:
        return false
    }
  }

  function elementsAre(type: ts.TypeNode, each: (element: ts.TypeNode) => boolean): boolean {
    let array = type
    if (ts.isTypeOperatorNode(array) && array.operator === ts.SyntaxKind.ReadonlyKeyword) array = array.type
    if (!ts.isArrayTypeNode(array)) return false
    const parts = flatten(array.elementType)
    return parts.length > 0 && parts.every(each)
  }
}

function describe(expected: Expected): string {
  const what = expected.record ? `${expected.kind} ${expected.record}` : expected.kind
  const variants = expected.variants ? ` of ${expected.variants.join(', ')}` : ''
  return `${what}${variants}${expected.nullable ? ' or null' : ''}`
}

function memberName(member: ts.TypeElement): string {
  const name = member.name
  if (!name) return '?'
  if (ts.isIdentifier(name) || ts.isStringLiteral(name)) return name.text
  return name.getText()
}

// The members of a command's `args`: an object type, or an alias of one such as NoArgs.
function argsOf(
  command: ts.TypeElement,
  aliases: Map<string, ts.TypeAliasDeclaration>,
): ts.NodeArray<ts.TypeElement> | readonly ts.TypeElement[] | null {
  if (!ts.isPropertySignature(command) || !command.type || !ts.isTypeLiteralNode(command.type)) return null
  const args = command.type.members.find((m) => memberName(m) === 'args')
  if (!args || !ts.isPropertySignature(args) || !args.type) return null
  let type: ts.TypeNode = args.type
  for (let depth = 0; ts.isTypeReferenceNode(type) && depth < 8; ++depth) {
    const alias = aliases.get(type.typeName.getText())
    if (alias) {
      type = alias.type
      continue
    }
    // Record<string, never>: an object with no keys.
    if (type.typeName.getText() === 'Record' && type.typeArguments?.[1]?.kind === ts.SyntaxKind.NeverKeyword) {
      return []
    }
    return null
  }
  return ts.isTypeLiteralNode(type) ? type.members : null
}

function flatten(type: ts.TypeNode): ts.TypeNode[] {
  if (ts.isParenthesizedTypeNode(type)) return flatten(type.type)
  if (ts.isUnionTypeNode(type)) return type.types.flatMap(flatten)
  return [type]
}

function isLiteral(type: ts.TypeNode, kind: ts.SyntaxKind): boolean {
  return ts.isLiteralTypeNode(type) && type.literal.kind === kind
}
function isNull(type: ts.TypeNode): boolean {
  return isLiteral(type, ts.SyntaxKind.NullKeyword)
}
function isUndefined(type: ts.TypeNode): boolean {
  return type.kind === ts.SyntaxKind.UndefinedKeyword
}

// The records the native side reads: those a command takes, and the records they hold.
function recordsRead(native: NativeContracts, records: Map<string, NativeRecord>): Set<string> {
  const read = new Set<string>()
  const visit = (name: string | undefined) => {
    if (!name || read.has(name)) return
    read.add(name)
    for (const field of records.get(name)?.fields ?? []) visit(field.record)
  }
  for (const command of native.commands) for (const param of command.params) visit(param.record)
  return read
}
