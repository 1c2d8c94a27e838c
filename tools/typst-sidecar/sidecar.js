'use strict';
// The Typst engine for the native side. One JSON request a line on stdin,
// {id, kind: "svg"|"pdf", source}, one answer line each on stdout: {id, svg}, {id, pdf: base64} or
// {id, errors: [messages]}. Every answer also carries "micros", the time the engine took to compile
// and write the result, for the benchmarks. The native side starts this process sandboxed and owns
// queues, deadlines and restarts; here requests are simply served in order until stdin ends.

let NodeCompiler;
try {
  ({ NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler'));
} catch (e) {
  // One line, the one the native side shows: the package folder was never installed, say.
  process.stderr.write(`cannot load the Typst engine: ${String(e && e.message).split('\n')[0]}\n`);
  process.exit(1);
}

const workspace = process.argv[2];
if (!workspace) {
  process.stderr.write('usage: sidecar.js <empty work folder>\n');
  process.exit(2);
}

const compiler = NodeCompiler.create({ workspace });

// The addon writes the current time into every PDF; documents carry no date unless they set one,
// and a later set rule of the document itself still wins.
const NO_DATE = '#set document(date: none)\n';

// The addon appends hints to a diagnostic's message; the answer carries the message alone.
function messageOf(diagnostic) {
  const text = String(diagnostic.message);
  const hints = text.indexOf(', hints: ');
  return hints < 0 ? text : text.slice(0, hints);
}

// The addon's plain SVG stacks every page; math shows the first page alone, so the later pages'
// groups go and the picture is cut to the first page's height.
function firstPageSvg(svg, pages) {
  if (pages <= 1) return svg;
  const next = svg.indexOf('\n    <g transform="matrix(1 0 0 1 0 ');
  const defs = svg.indexOf('\n    <defs');
  if (next < 0 || defs < next) return svg;
  const offset = svg.slice(next).match(/^\n    <g transform="matrix\(1 0 0 1 0 ([0-9.eE+-]+)\)"/);
  let head = svg.slice(0, next) + svg.slice(defs);
  if (offset) {
    const height = offset[1];
    head = head.replace(/^(<svg[^>]*?viewBox="[^ ]+ [^ ]+ [^ ]+ )[^"]+"/, `$1${height}"`);
    head = head.replace(/^(<svg[^>]*? height=")[^"]+pt"/, `$1${height}pt"`);
  }
  return head;
}

function serve(request) {
  const started = process.hrtime.bigint();
  const source = request.kind === 'pdf' ? NO_DATE + request.source : request.source;
  const compiled = compiler.compile({ mainFileContent: source });
  const failure = compiled.takeError();
  let answer;
  if (failure) {
    answer = { id: request.id, errors: compiler.fetchDiagnostics(failure).map(messageOf) };
  } else {
    const doc = compiled.result;
    if (request.kind === 'pdf') {
      const pdf = compiler.pdf(doc);
      answer = { id: request.id, micros: Number((process.hrtime.bigint() - started) / 1000n) };
      answer.pdf = Buffer.from(pdf.buffer, pdf.byteOffset, pdf.byteLength).toString('base64');
    } else if (doc.numOfPages < 1) {
      answer = { id: request.id, errors: ['No pages in document'] };
    } else {
      const svg = compiler.plainSvg(doc);
      answer = { id: request.id, micros: Number((process.hrtime.bigint() - started) / 1000n) };
      answer.svg = firstPageSvg(svg, doc.numOfPages);
    }
  }
  if (answer.micros === undefined) answer.micros = Number((process.hrtime.bigint() - started) / 1000n);
  return answer;
}

function answer(line) {
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    return { id: null, errors: ['invalid request'] };
  }
  try {
    return serve(request);
  } catch (e) {
    return { id: request.id, errors: [String(e && e.message ? e.message : e)] };
  }
}

// The answer line. A PDF's base64 text needs no escaping, so it is not run through the JSON
// writer; it goes last, where the native side looks for it.
function encode(answer) {
  if (typeof answer.pdf !== 'string') return JSON.stringify(answer) + '\n';
  const head = JSON.stringify({ id: answer.id, micros: answer.micros });
  return head.slice(0, -1) + ',"pdf":"' + answer.pdf + '"}\n';
}

// Lines split by hand: readline's extra event turn shows in every small math render.
let pending = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  pending += chunk;
  let nl;
  while ((nl = pending.indexOf('\n')) >= 0) {
    const line = pending.slice(0, nl);
    pending = pending.slice(nl + 1);
    if (line.trim() === '') continue;
    process.stdout.write(encode(answer(line)));
    // Once the answer is out, so that the caller does not wait for the housekeeping.
    compiler.evictCache(10);
  }
});
process.stdin.on('end', () => process.exit(0));
