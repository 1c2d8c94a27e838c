// The application for the citation checks: the fake native and the literature service's address
// are set up first, then the page starts as the built application does.
import './citationSetup'
import '../../src/main'
