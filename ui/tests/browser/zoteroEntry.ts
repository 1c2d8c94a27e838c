// The application for the Citations tab checks: the fake native, the in-page Zotero library and
// the literature service's address are set up first, then the page starts as the built one does.
import './zoteroSetup'
import '../../src/main'
