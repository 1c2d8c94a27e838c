// A vault of 658 linked notes imported through the real window's dialog (Import Vault, new
// workspace), from the click on Import to the dialog's close, against the same two commands
// (create_workspace, import_vault) answered by build/kavex-ipc on a fresh data folder. Each figure
// is the median of several runs, each on a fresh data folder and a fresh copy of the vault. A
// second floor adds what the window must do after any import: show the imported workspace (its
// notes and links received and drawn), timed in the same window.
// Run by scripts/bench (through scripts/test-e2e), never by the test suites.
import { spawn } from 'node:child_process'
import { randomUUID } from 'node:crypto'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { ipcBinary, openSession, until } from '../tests/harness.js'

const notes = 658
const folders = 12
const runs = Number(process.env.KAVEX_BENCH_RUNS ?? 5)
const goal = 1.5

const titleOf = (i) => `Note ${String(i).padStart(3, '0')}`

// Each note links three others (one of them in another folder), about 1.5 KB of prose.
function writeVault() {
  const vault = mkdtempSync(path.join(tmpdir(), 'kavex-bench-vault-'))
  const words = ['graph', 'canvas', 'note', 'idea', 'link', 'folder', 'draft', 'review', 'source', 'topic']
  for (let i = 0; i < notes; i++) {
    const folder = path.join(vault, `folder-${String(i % folders).padStart(2, '0')}`)
    mkdirSync(folder, { recursive: true })
    const lines = [`# ${titleOf(i)}`, '']
    for (let p = 0; p < 12; p++) {
      lines.push(Array.from({ length: 18 }, (_, w) => words[(i * 7 + p * 3 + w) % words.length]).join(' ') + '.')
    }
    lines.push('', `See [[${titleOf((i + 1) % notes)}]], [[${titleOf((i + 13) % notes)}]] and [[${titleOf((i + 101) % notes)}]].`)
    writeFileSync(path.join(folder, `${titleOf(i)}.md`), lines.join('\n') + '\n')
  }
  return vault
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

// The floor: one kavex-ipc process, already started, answering the workspace and then the import.
function importThroughIpc(vault) {
  const dataHome = mkdtempSync(path.join(tmpdir(), 'kavex-bench-ipc-'))
  const child = spawn(ipcBinary, [], { env: { ...process.env, XDG_DATA_HOME: dataHome }, stdio: ['pipe', 'pipe', 'ignore'] })
  let buffered = ''
  const waiting = []
  child.stdout.on('data', (d) => {
    buffered += d
    let nl
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl)
      buffered = buffered.slice(nl + 1)
      if (line.startsWith('{"ok"') || line.startsWith('{"err"')) waiting.shift()?.(JSON.parse(line))
    }
  })
  const send = (command) =>
    new Promise((resolve, reject) => {
      waiting.push((answer) => ('err' in answer ? reject(new Error(`${command.cmd}: ${answer.err}`)) : resolve(answer.ok)))
      child.stdin.write(JSON.stringify(command) + '\n')
    })
  return (async () => {
    try {
      // A first command opens the database, so the start of the process is not counted.
      await send({ cmd: 'get_workspaces', args: {} })
      const start = performance.now()
      await send({ cmd: 'create_workspace', args: { input: { id: randomUUID(), name: 'Bench vault' } } }).then((ws) =>
        send({ cmd: 'import_vault', args: { path: vault, workspaceId: ws.id, deleteOriginals: false } }),
      )
      return performance.now() - start
    } finally {
      child.stdin.end()
      await new Promise((r) => child.once('close', r))
      rmSync(dataHome, { recursive: true, force: true })
    }
  })()
}

// Ours: the dialog in the window, driven with the real pointer and keyboard. The page records the
// press on Import and the moment the dialog leaves the document.
async function importThroughWindow(vault) {
  const session = await openSession()
  const { driver } = session
  try {
    const script = (body, ...args) => driver.executeScript(body, ...args)
    const rectOf = (selector) =>
      script(
        `const r = document.querySelector(arguments[0]).getBoundingClientRect();
         return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }`,
        selector,
      )
    const clickAt = async (selector) => {
      const p = await rectOf(selector)
      await driver.actions().move({ x: p.x, y: p.y }).press().release().perform()
    }
    await until(() => script("return document.querySelector('.toolbar-import-vault') !== null"), Boolean, 'the toolbar')
    // The page's own start-up work (its follow-ups after the first frames) is left to finish, as
    // a person opens the dialog some time after the window.
    await new Promise((r) => setTimeout(r, 2000))
    await clickAt('.toolbar-import-vault')
    await until(() => script("return document.querySelector('.import-vault-dialog') !== null"), Boolean, 'the dialog open')
    await clickAt('#import-vault-path')
    await driver.actions().sendKeys(vault).perform()
    await clickAt('.import-vault-dialog .import-name')
    await driver.actions().sendKeys('Bench vault').perform()
    await until(() => script("return !document.querySelector('.import-vault-dialog .import-btn').disabled"), Boolean, 'Import enabled')
    await script(`
      window.__benchImport = {}
      document.querySelector('.import-vault-dialog .import-btn').addEventListener('pointerdown', () => {
        window.__benchImport.pressed = performance.now()
      }, { capture: true, once: true })
      new MutationObserver((_, observer) => {
        if (document.querySelector('.import-vault-dialog') === null) {
          window.__benchImport.closed = performance.now()
          observer.disconnect()
        }
      }).observe(document.body, { childList: true, subtree: true })`)
    await clickAt('.import-vault-dialog .import-btn')
    const seen = await until(() => script('return window.__benchImport'), (b) => b.closed !== undefined, 'the dialog closed', 120)
    const stored = await script(`
      const store = document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('nodes')
      return store.nodes.filter((n) => n.file_path).length`)
    if (stored !== notes) throw new Error(`the window holds ${stored} imported notes, not ${notes}`)
    // What any import must also do in the window: receive the notes and links and draw them. The
    // same window leaves the imported workspace and comes back to it, from the switch until its
    // notes and links are held and two frames are drawn.
    const shown = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1]
      const pinia = document.getElementById('app').__vue_app__.config.globalProperties.$pinia
      const workspaces = pinia._s.get('workspaces')
      const nodes = pinia._s.get('nodes')
      const imported = workspaces.currentWorkspaceId
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
      ;(async () => {
        await nodes.switchWorkspace(null)
        await frame(); await frame()
        const start = performance.now()
        await nodes.switchWorkspace(imported)
        await frame(); await frame()
        done(performance.now() - start)
      })().catch(() => done(-1))`)
    if (shown < 0) throw new Error('the imported workspace did not show again')
    return { import: seen.closed - seen.pressed, shown }
  } finally {
    await session.close()
  }
}

test(`vault import of ${notes} notes, window against kavex-ipc`, { timeout: 30 * 60 * 1000 }, async () => {
  const floor = []
  const ours = []
  const shown = []
  for (let r = 0; r < runs; r++) {
    const forIpc = writeVault()
    const forWindow = writeVault()
    try {
      floor.push(await importThroughIpc(forIpc))
      const window = await importThroughWindow(forWindow)
      ours.push(window.import)
      shown.push(window.shown)
    } finally {
      rmSync(forIpc, { recursive: true, force: true })
      rmSync(forWindow, { recursive: true, force: true })
    }
    console.log(
      `vault import run ${r + 1}: window ${ours.at(-1).toFixed(0)} ms, kavex-ipc ${floor.at(-1).toFixed(0)} ms, ` +
        `showing the imported workspace ${shown.at(-1).toFixed(0)} ms`,
    )
  }
  const o = median(ours)
  const f = median(floor)
  console.log(
    `vault import ${notes} notes in the window (click on Import to dialog closed vs kavex-ipc, median of ${runs}): ` +
      `ours ${o.toFixed(0)} ms, floor ${f.toFixed(0)} ms, ratio ${(o / f).toFixed(2)} (goal <= ${goal})`,
  )
  const fair = median(floor.map((ms, i) => ms + shown[i]))
  console.log(
    `vault import ${notes} notes in the window, against kavex-ipc plus the window showing the imported workspace: ` +
      `ours ${o.toFixed(0)} ms, floor ${fair.toFixed(0)} ms, ratio ${(o / fair).toFixed(2)}`,
  )
})
