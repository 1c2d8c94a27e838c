// Starts WebKitWebDriver (one per session) and a session on the real build/kavex --automation,
// with a fresh data folder. Everything listens on 127.0.0.1 only.
import { execFileSync, spawn, spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { Builder } from 'selenium-webdriver'

export const kavexBinary = path.resolve(process.env.KAVEX_BIN ?? path.join(import.meta.dirname, '../../build/kavex'))
export const ipcBinary = path.resolve(process.env.KAVEX_IPC_BIN ?? path.join(import.meta.dirname, '../../build/kavex-ipc'))

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

async function waitForDriver(url, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`)
    try {
      const res = await fetch(`${url}/status`)
      if (res.ok) return
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error('WebKitWebDriver did not start')
}

/**
 * A driver process and a session on a fresh kavex. Call `close()` when done. `arrange(dataHome)`
 * runs before the program starts; `env` is added to its environment. With `dataHome` the session
 * runs on that folder and `close()` leaves it, so a later session on it is a restart: the
 * database, the secrets and the page's local storage all live there. A fresh folder starts past
 * the first-run cards, as a returning user's does (the page is loaded once more with them marked
 * done), unless `firstRun` asks for the cards. With `keepStdout` the program's standard output is
 * kept too (`stdout()`), for tests that look for what must never be printed.
 */
export async function openSession({ arrange, env = {}, dataHome: keptHome, firstRun = false, keepStdout = false } = {}) {
  const dataHome = keptHome ?? mkdtempSync(path.join(tmpdir(), 'kavex-e2e-'))
  const removeData = () => keptHome === undefined && rmSync(dataHome, { recursive: true, force: true })
  arrange?.(dataHome)
  // The driver's double-click is two presses that GTK pairs only within its double-click time,
  // 400 ms by default; a window starved by a loaded machine saw them 600 ms apart, as two single
  // clicks. The tests' GTK gets a longer time.
  const configHome = mkdtempSync(path.join(tmpdir(), 'kavex-e2e-config-'))
  mkdirSync(path.join(configHome, 'gtk-3.0'))
  writeFileSync(path.join(configHome, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-double-click-time=1000\n')
  const port = await freePort()
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome, ...env },
    stdio: ['ignore', keepStdout ? 'pipe' : 'ignore', 'pipe'],
  })
  let stdoutText = ''
  child.stdout?.on('data', (d) => {
    stdoutText += d
  })
  // The program's standard error reaches us through the driver; kept for the tests, and shown.
  let stderrText = ''
  child.stderr.on('data', (d) => {
    stderrText += d
    process.stderr.write(d)
  })
  // A test runner that is stopped must not leave the driver (and its kavex) behind.
  const stopDriver = () => child.exitCode === null && child.kill('SIGTERM')
  process.once('exit', stopDriver)
  const url = `http://127.0.0.1:${port}`
  let driver
  try {
    await waitForDriver(url, child)
    driver = await new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: 'kavex',
        'webkitgtk:browserOptions': { binary: kavexBinary, args: ['--automation'] },
      })
      .build()
    await driver.manage().setTimeouts({ script: 20000 })
    await waitForPage(driver)
    if (!firstRun) await pastFirstRun(driver)
  } catch (e) {
    child.kill('SIGTERM')
    removeData()
    rmSync(configHome, { recursive: true, force: true })
    throw e
  }
  return {
    driver,
    dataHome,
    stderr: () => stderrText,
    stdout: () => stdoutText,
    async close() {
      try {
        await driver.quit()
      } catch {
        // the window may already be gone
      }
      if (child.exitCode === null) {
        // A session that reopens the folder must not meet this one's program still writing it.
        const exited = new Promise((resolve) => child.once('exit', resolve))
        child.kill('SIGTERM')
        await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))])
      }
      removeData()
      rmSync(configHome, { recursive: true, force: true })
    },
  }
}

/** Marks the first-run cards done and, when they were showing, loads the page again without them. */
async function pastFirstRun(driver) {
  const shown = await driver.executeScript(`
    const shown = localStorage.getItem('kavex-onboarding-complete') !== 'true';
    localStorage.setItem('kavex-onboarding-complete', 'true');
    return shown`)
  if (shown) await reloadPage(driver)
}

/**
 * Reloads the page after running `before` in it and waits for the new page: the old one is
 * marked first, since a script may run in it after the reload was asked for.
 */
export async function reloadPage(driver, before = '') {
  await driver.executeScript(`window.__kavexOldPage = true; ${before}; location.reload()`)
  await driver.wait(async () => {
    try {
      return await driver.executeScript('return !window.__kavexOldPage')
    } catch {
      return false // between the two pages
    }
  }, 20000)
  await waitForPage(driver)
}

/** Waits until the page of our own origin has its shell object. */
export async function waitForPage(driver) {
  await driver.wait(
    async () =>
      driver.executeScript(
        "return location.origin === 'kavex://localhost' && document.readyState === 'complete' && !!window.__KAVEX__",
      ),
    20000,
  )
}

/**
 * Reloads the page into the given workspace. Chosen once more as the page goes, since leaving
 * writes the workspace the page had.
 */
export async function reloadInto(driver, workspaceId) {
  await reloadPage(driver, `
    const choose = () => localStorage.setItem('kavex-current-workspace', ${JSON.stringify(workspaceId)});
    for (const name of ['beforeunload', 'pagehide', 'unload']) addEventListener(name, choose);
    choose()`)
}

/** Runs `window.__KAVEX__.invoke(cmd, args)` in the page: {ok: value} or {err: rejection}. */
export function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__KAVEX__.invoke(arguments[0], arguments[1]).then((ok) => done({ ok }), (err) => done({ err }));`,
    cmd,
    args,
  )
}

/** The commands that make a workspace bound to the vault folder, synchronised with it. */
export function syncedWorkspace(id, name, vault) {
  return [
    { cmd: 'create_workspace', args: { input: { id, name } } },
    { cmd: 'set_workspace_vault_path', args: { id, vaultPath: vault } },
    { cmd: 'set_workspace_sync', args: { id, syncEnabled: true } },
  ]
}

/**
 * Runs commands through build/kavex-ipc on the data folder (beside a running kavex too: it opens the
 * same kavex.db) and answers their results in order; a failed command throws.
 */
export function ipc(dataHome, commands) {
  const run = spawnSync(ipcBinary, [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    input: commands.map((c) => JSON.stringify(c)).join('\n') + '\n',
    encoding: 'utf8',
    timeout: 20000,
  })
  if (run.status !== 0) throw new Error(`kavex-ipc exited with ${run.status}: ${run.stderr}`)
  const answers = run.stdout
    .split('\n')
    .filter((line) => line.startsWith('{"ok"') || line.startsWith('{"err"'))
    .map((line) => JSON.parse(line))
  for (const [i, a] of answers.entries()) {
    if ('err' in a) throw new Error(`${commands[i].cmd} failed: ${a.err}`)
  }
  return answers.map((a) => a.ok)
}

/** Creates the notes through build/kavex-ipc on the data folder and answers their ids in order. */
export function createNotes(dataHome, inputs) {
  return ipc(dataHome, inputs.map((input) => ({ cmd: 'create_node', args: { input } }))).map((n) => n.id)
}

/** A session on a fresh kavex whose data folder holds `notes`; `ids` are their ids in order. */
export async function openSessionWithNotes(notes, options = {}) {
  let ids
  const session = await openSession({
    ...options,
    arrange(dataHome) {
      ids = createNotes(dataHome, notes)
      options.arrange?.(dataHome)
    },
  })
  return { session, ids }
}

/** The rectangle in the page of the card of note `id`. */
export function cardRectangle(driver, id) {
  return driver.executeScript(
    `const r = document.querySelector('.node-card[data-node-id="' + arguments[0] + '"]').getBoundingClientRect();
     return { x: r.x, y: r.y, width: r.width, height: r.height }`,
    id,
  )
}

/**
 * A point on a part of note `id`'s card, such as '.node-header': the middle across, at most 14
 * pixels down; null while the card has no such part.
 */
export function cardPartPoint(driver, id, part) {
  return driver.executeScript(
    `const el = document.querySelector('.node-card[data-node-id="' + arguments[0] + '"] ' + arguments[1]);
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + Math.min(r.height / 2, 14)) }`,
    id,
    part,
  )
}

/** Reads until `check` holds, for up to `seconds` (10); fails with the last reading otherwise. */
export async function until(read, check, what, seconds = 10) {
  let last
  for (let i = 0; i < seconds * 10; i++) {
    last = await read()
    if (check(last)) return last
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`${what} did not happen: ${JSON.stringify(last)}`)
}

// ---- real X drags of files onto the window ----

const dragSource = path.join(path.dirname(kavexBinary), 'kavex-drag-source')
/** Whether a file drag can be made here: an X display and xdotool. */
export const canDrag = !!process.env.DISPLAY && spawnSync('xdotool', ['version']).status === 0

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const xdotool = (...args) => execFileSync('xdotool', args.map(String))

/** A file URI for the bytes of a path, every byte outside [A-Za-z0-9._/-] escaped. */
export function fileUri(bytes) {
  return 'file://' + [...bytes].map((b) => (/[A-Za-z0-9._/-]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : `%${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('')
}

/**
 * Starts a drag source at screen point `from` offering `uris`, drags from it to screen point `to`
 * with the pointer and releases there.
 */
export async function dragFiles(uris, from, to) {
  const source = spawn(dragSource, [from.x, from.y, ...uris].map(String), { stdio: ['ignore', 'pipe', 'inherit'] })
  try {
    await new Promise((resolve, reject) => {
      source.stdout.on('data', (d) => String(d).includes('ready') && resolve())
      source.once('exit', (code) => reject(new Error(`drag source exited with ${code}`)))
    })
    await sleep(300)
    const [sx, sy] = [from.x + 60, from.y + 60]
    xdotool('mousemove', sx, sy)
    await sleep(100)
    xdotool('mousedown', 1)
    for (let i = 1; i <= 10; i++) {
      xdotool('mousemove', Math.round(sx + ((to.x - sx) * i) / 10), Math.round(sy + ((to.y - sy) * i) / 10))
      await sleep(60)
    }
    await sleep(300)
    xdotool('mouseup', 1)
    await sleep(300)
  } finally {
    source.kill('SIGTERM')
  }
}
