#pragma once
// The secret commands: the interface's API keys, kept in the protected per-user store. They
// block on the keyring or the file system: workers only, never the GTK main thread.

#include <optional>
#include <string>

#include "core/result.hpp"

namespace kavex::secrets {

// A value is a key, not a document; a longer one is refused rather than stored.
inline constexpr std::size_t kMaxSecretBytes = 16384;

// The stored value, or nothing. Fails with "Invalid secret name: {name}" (1 to 64 characters of
// [a-z0-9._-]) or "Secret store error: {text}".
core::Result<std::optional<std::string>> secret_get(const std::string& name);
// Stores `value` under `name`; the empty value deletes the entry. Also fails with
// "Secret value too long: {n} bytes (limit 16384)".
core::Result<void> secret_set(const std::string& name, const std::string& value);
// True when an entry was removed.
core::Result<bool> secret_delete(const std::string& name);

}  // namespace kavex::secrets
