#pragma once
// The protected per-user store of named secrets (the API keys the user types). The desktop
// keyring holds them when a Secret Service answers on the session bus within 2 s, decided once per
// process (at start-up, see `prepare_secret_store`, else at the first call); otherwise they live
// in `secrets.json` in the data folder, mode 0600, NOT encrypted. Reads ask the keyring first,
// then the file; writes go to the backend in use; a removal clears both. Every call blocks (D-Bus,
// file system): workers only. Thread-safe. No value ever appears in an error text or a log line.
//
// A call needs no new descriptor for the keyring: the bus connection and the one main context that
// its calls run on are made once, so that a process short of descriptors gets an error from the
// file system or the bus instead of GLib aborting on a wakeup pipe it cannot create.

#include <optional>
#include <string>

#include "core/result.hpp"

namespace kavex::platform {

// Chooses the backend and makes what its calls need, on a thread of its own (the keyring's answer
// may take up to 2 s): called once at start-up, before a client could use up the descriptors.
void prepare_secret_store();

// Errors are the backend's own text (a D-Bus or file system failure), never a value.
core::Result<std::optional<std::string>> lookup_secret(const std::string& name);
core::Result<void> store_secret(const std::string& name, const std::string& value);
// True when an entry was removed from either backend.
core::Result<bool> remove_secret(const std::string& name);

}  // namespace kavex::platform
