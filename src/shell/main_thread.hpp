#pragma once
// Which thread is the GTK main thread. WebKit, JavaScriptCore, GTK and GObject objects of the window
// are created, referenced, released and called there alone; their holders ask here. Debug builds,
// and any build started with KAVEX_CHECK_THREADS=1 (the tests start it so), abort on a breach with
// the holder named, so the fault shows where it happens instead of as a corrupted heap later.

#include <string_view>

namespace kavex::shell {

// Records the calling thread as the main one. run() calls it before the loop starts.
void mark_main_thread();

// True on the thread mark_main_thread() recorded.
bool on_main_thread();

// Whether a breach aborts: debug builds, or KAVEX_CHECK_THREADS=1 in the environment.
bool thread_checks_enabled();

// Off the main thread: with the checks on, writes "[Shell] {what} used off the main thread" to
// standard error and aborts; with them off, returns false so the caller can hand the work to the
// main thread. True on the main thread.
bool require_main_thread(std::string_view what);

}  // namespace kavex::shell
