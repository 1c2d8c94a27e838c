#pragma once
// The process start-up: the application context built on a thread of its own with an 8 MiB stack,
// the shell given the main thread, and the start-up hook that opens the database before anything
// is served. Every fatal start-up failure writes its line to stderr and ends the process with 101.

#include "shell/shell.hpp"

namespace kavex::app {

// Runs the application until its window closes, then ends the process (or re-executes it when a
// restart was asked for). Main thread; never returns.
[[noreturn]] void run(const shell::ShellOptions& options, char** argv);

// The start-up hook: `init_database` on the blocking pool, the main thread waiting for it.
// Error: "Failed to initialize database: {DbError display}".
core::Result<void> setup_app();

}  // namespace kavex::app
