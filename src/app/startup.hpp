#pragma once
// The process start-up: the application context built on a thread of its own with an 8 MiB stack,
// the shell given the main thread, and the start-up hook that opens the database before anything
// is served. Every fatal start-up failure writes its line to stderr and ends the process with 101.

#include "shell/shell.hpp"

namespace kavex::app {

// Runs the application until its window closes, then ends the process (or re-executes it when a
// restart was asked for). Main thread; never returns.
[[noreturn]] void run(const shell::ShellOptions& options, char** argv);

// Starts `init_database` on the blocking pool, once; `run` calls it before anything else is made.
// Main thread.
void start_database_opening();

// The start-up hook: waits on the main thread for the opening (starting it if nothing has).
// Error: "Failed to initialize database: {DbError display}".
core::Result<void> setup_app();

}  // namespace kavex::app
