// The page the shell serves when the interface has not been built. End-to-end tests drive it
// through `window.kavexTestPage`, which calls the shell's injected `window.__KAVEX__` object.

const status = document.getElementById('status')
const shell = window.__KAVEX__

const page = {
  moduleLoaded: true,
  hasShell: typeof shell === 'object' && shell !== null,
  inlineScriptRan: false,
  cspViolations: [],
  events: [],
  async invoke(cmd, args = {}) {
    return shell.invoke(cmd, args)
  },
  // Records every delivery of `event` in arrival order, so a test can compare the sequence.
  async listen(event) {
    return shell.listen(event, (envelope) => page.events.push(envelope))
  },
}
window.kavexTestPage = page

document.addEventListener('securitypolicyviolation', (e) => {
  page.cspViolations.push({ directive: e.violatedDirective, blockedURI: e.blockedURI })
})

// An inline script must be refused by the page's policy; if it runs, it says so.
const inline = document.createElement('script')
inline.textContent = 'window.kavexTestPage.inlineScriptRan = true'
document.head.appendChild(inline)

status.textContent = page.hasShell ? 'module loaded; shell present' : 'module loaded; no shell'
document.body.dataset.ready = 'true'
