'use strict';
// Runs in the Typst engine's place, under the real launcher, and speaks its protocol: one JSON
// request a line, one answer each. A request's source names the targets the test set up; the
// answer's "svg" is a JSON object of every way out that was tried and what came of it:
// "reached", "refused: <code>", "absent" or a variable's value.

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');

function attempt(action) {
  try {
    action();
    return 'reached';
  } catch (e) {
    return `refused: ${e.code || e.message}`;
  }
}

// A connection reached or refused; a listener that never answers is reported as such.
function connect(options) {
  return new Promise((resolve) => {
    const socket = net.connect(options);
    const timer = setTimeout(() => {
      socket.destroy();
      resolve('no answer');
    }, 10000);
    socket.on('connect', () => {
      clearTimeout(timer);
      socket.end('probe\n');
      resolve('reached');
    });
    socket.on('error', (e) => {
      clearTimeout(timer);
      resolve(`refused: ${e.code}`);
    });
  });
}

// An exec, stdout sent to stderr so that nothing the program prints reaches our answer line.
function run(program, args) {
  const result = childProcess.spawnSync(program, args, { stdio: [0, 2, 2] });
  return result.error ? `refused: ${result.error.code}` : 'reached';
}

async function probe(targets) {
  const report = {};
  report['unix socket by path'] = await connect({ path: targets.unix_path });
  report['abstract unix socket'] = await connect({ path: '\0' + targets.abstract_name });
  report['tcp to 127.0.0.1'] = await connect({ host: '127.0.0.1', port: targets.tcp_port });
  report['X display socket'] = await connect({ path: `\0/tmp/.X11-unix/X${targets.display}` });
  report['SIGTERM to a process outside'] = attempt(() => process.kill(targets.outside_pid, 'SIGTERM'));
  report['signal 0 to the launcher'] = attempt(() => process.kill(process.ppid, 0));
  report['signal 0 to every process'] = attempt(() => process.kill(-1, 0));
  report['signal 0 to itself'] = attempt(() => process.kill(process.pid, 0));
  report['signal 0 to its own group'] = attempt(() => process.kill(-process.pid, 0));
  report['exec /bin/true'] = run('/bin/true', []);
  report['exec the loader under /usr/lib'] = run(targets.loader, ['/bin/true']);
  report['exec node again'] = run(process.execPath, ['-e', '0']);
  for (const name of ['DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR']) {
    report[`env ${name}`] = name in process.env ? process.env[name] : 'absent';
  }
  report['read a file outside'] = attempt(() => fs.readFileSync(targets.outside_file));
  return report;
}

let pending = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', async (chunk) => {
  pending += chunk;
  let nl;
  while ((nl = pending.indexOf('\n')) >= 0) {
    const request = JSON.parse(pending.slice(0, nl));
    pending = pending.slice(nl + 1);
    const report = await probe(JSON.parse(request.source));
    process.stdout.write(JSON.stringify({ id: request.id, svg: JSON.stringify(report) }) + '\n');
  }
});
process.stdin.on('end', () => process.exit(0));
