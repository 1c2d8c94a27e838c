// Page-side entry for the browser rig: installs the fake native before the application's scripts.
import { installFakeNative } from '../fakeNative'

const native = installFakeNative()
native.addNode({ title: 'Getting started', canvas_x: 100, canvas_y: 100 })
Reflect.set(window, '__kavexFake', native)
