#pragma once
// Re-executing the program after its loop has ended.

namespace kavex::app {

// Replaces the process with a fresh run of /proc/self/exe and the same arguments. Every
// descriptor is close-on-exec, so no lock, database or socket passes to the new run. When exec
// fails it writes why to stderr and ends the process with status 101.
[[noreturn]] void restart_process(char** argv);

}  // namespace kavex::app
