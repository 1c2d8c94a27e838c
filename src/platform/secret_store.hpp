#pragma once
// The protected per-user store of named secrets (the API keys the user types). The desktop
// keyring holds them when a Secret Service answers on the session bus within 2 s, decided once per
// process at the first call; otherwise they live in `secrets.json` in the data folder, mode 0600,
// NOT encrypted. Reads ask the keyring first, then the file; writes go to the backend in use; a
// removal clears both. Every call blocks (D-Bus, file system): workers only. Thread-safe.
// No value ever appears in an error text or a log line.

#include <optional>
#include <string>

#include "core/result.hpp"

namespace kavex::platform {

// Errors are the backend's own text (a D-Bus or file system failure), never a value.
core::Result<std::optional<std::string>> lookup_secret(const std::string& name);
core::Result<void> store_secret(const std::string& name, const std::string& value);
// True when an entry was removed from either backend.
core::Result<bool> remove_secret(const std::string& name);

}  // namespace kavex::platform
