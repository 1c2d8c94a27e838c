'use strict';
// Runs in the Typst engine's place and fails the way a request's source asks: "exit" ends with
// status 3, "kill" with SIGKILL, each after a line on stderr; "echo" answers as the engine does.

let pending = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  pending += chunk;
  let nl;
  while ((nl = pending.indexOf('\n')) >= 0) {
    const request = JSON.parse(pending.slice(0, nl));
    pending = pending.slice(nl + 1);
    if (request.source === 'exit') {
      process.stderr.write('warming up\nengine broke on request ' + request.id + '\n');
      process.exit(3);
    } else if (request.source === 'kill') {
      process.stderr.write('killing myself\n');
      process.kill(process.pid, 'SIGKILL');
    } else {
      process.stdout.write(JSON.stringify({ id: request.id, svg: '<svg/>' }) + '\n');
    }
  }
});
process.stdin.on('end', () => process.exit(0));
