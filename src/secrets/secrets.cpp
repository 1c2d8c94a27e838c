/*
 * Stands between the secret commands and the platform store: a name is checked before the store is
 * called, and a store failure gets a fixed prefix so that callers can tell it from a refused
 * argument. No value or other state is kept here.
 */
#include "secrets/secrets.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/secret_store.hpp"

namespace kavex::secrets {

namespace {

constexpr std::size_t kMaxNameLength = 64;

core::Result<void> check_name(const std::string& name) {
  // The ranges are written out, so the locale has no say; capitals, spaces and slashes are
  // refused.
  const bool valid = !name.empty() && name.size() <= kMaxNameLength && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
  if (valid) return {};
  return core::fail("Invalid secret name: " + name);
}

std::unexpected<core::Error> store_failure(const core::Error& error) {
  return core::fail("Secret store error: " + error.text);
}

}  // namespace

core::Result<std::optional<std::string>> secret_get(const std::string& name) {
  if (auto checked = check_name(name); !checked) return std::unexpected(checked.error());
  auto value = platform::lookup_secret(name);
  if (!value) return store_failure(value.error());
  return *value;
}

core::Result<void> secret_set(const std::string& name, const std::string& value) {
  if (auto checked = check_name(name); !checked) return std::unexpected(checked.error());
  // Counts bytes, not characters: 16384 pass, 16385 do not. The text gives the size, never the
  // value.
  if (value.size() > kMaxSecretBytes) {
    return core::fail(fmt::format("Secret value too long: {} bytes (limit {})", value.size(), kMaxSecretBytes));
  }
  if (value.empty()) {
    // Whether an entry was there is dropped; only a store failure reaches the caller.
    if (auto removed = platform::remove_secret(name); !removed) return store_failure(removed.error());
    return {};
  }
  if (auto stored = platform::store_secret(name, value); !stored) return store_failure(stored.error());
  return {};
}

core::Result<bool> secret_delete(const std::string& name) {
  if (auto checked = check_name(name); !checked) return std::unexpected(checked.error());
  auto removed = platform::remove_secret(name);
  if (!removed) return store_failure(removed.error());
  return *removed;
}

}  // namespace kavex::secrets
