#pragma once
// The permission catalogues of the shell's seventeen built-in command namespaces: for each
// namespace every permission identifier a grant may name, what it allows or denies, the named sets
// and the default set. Static tables generated at build time from data/permissions/catalogues.txt;
// nothing is built at start-up, every map is sorted byte-wise by key and looked up by binary
// search. Read-only: any thread, no lock.
//
// Admission never reads the catalogues: the grant set (admission.hpp) is what the application's
// permission references resolved to when the program was built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavex::config {

struct ScopeMember;

// A scope entry: null, a boolean, a number (integer or float), a text, a list or a map whose
// members are sorted by key.
struct ScopeValue {
  enum class Kind { Null, Boolean, Integer, Float, Text, List, Map };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;
  const ScopeValue* items = nullptr;  // List
  std::size_t item_count = 0;
  const ScopeMember* members = nullptr;  // Map
  std::size_t member_count = 0;

  std::span<const ScopeValue> list() const;
  std::span<const ScopeMember> map() const;
  // The member `key` of a map; nothing for another kind or a missing key.
  const ScopeValue* find(std::string_view key) const;
};

struct ScopeMember {
  std::string_view key;
  ScopeValue value;
};

struct PermissionEntry {
  struct Commands {
    std::span<const std::string_view> allow;  // present, maybe empty
    std::span<const std::string_view> deny;
  };
  struct Scope {
    std::optional<std::span<const ScopeValue>> allow;  // absent unless the permission has entries
    std::optional<std::span<const ScopeValue>> deny;
  };
  std::string_view identifier;  // its key in the permission map
  std::optional<std::string_view> description;
  Commands commands;
  Scope scope;
  std::optional<std::span<const std::string_view>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSetEntry {
  std::string_view identifier;  // "default" for a default set
  std::string_view description;  // present, here always ""
  std::span<const std::string_view> permissions;  // references, in stored order
};

struct PermissionCatalogue {
  std::optional<PermissionSetEntry> default_set;  // never in `permission_sets`
  std::span<const PermissionEntry> permissions;    // sorted by identifier
  std::span<const PermissionSetEntry> permission_sets;
  std::optional<ScopeValue> scope_schema;

  const PermissionEntry* find_permission(std::string_view identifier) const;
  // "default" yields the default set; any other identifier is sought in `permission_sets`.
  const PermissionSetEntry* find_set(std::string_view identifier) const;
};

struct CatalogueEntry {
  std::string_view name;  // "core:window", "fs"
  PermissionCatalogue catalogue;
};

// The catalogue map, sorted by namespace name: "clipboard-manager" first, "updater" last.
std::span<const CatalogueEntry> catalogues();
const PermissionCatalogue* find_catalogue(std::string_view name);

// A reference split at its last colon: "core:path:default" is ("core:path", "default"). A bare
// identifier takes `own_namespace`.
struct Reference {
  std::string_view namespace_name;
  std::string_view identifier;
};
Reference split_reference(std::string_view reference, std::string_view own_namespace = {});

// "plugin:" + the namespace without a leading "core:" + "|" + the command.
std::string command_key(std::string_view namespace_name, std::string_view command);

struct ResolvedCommand {
  std::string_view namespace_name;  // the catalogue the permission stands in
  std::string_view command;
  friend bool operator==(const ResolvedCommand&, const ResolvedCommand&) = default;
};

struct ResolvedScope {
  std::string_view namespace_name;
  const ScopeValue* value = nullptr;  // points into the static tables
};

// What a reference resolves to, in member order. A command allowed by two permissions appears
// twice: each permission brings its own grant.
struct Resolution {
  std::vector<ResolvedCommand> allow;
  std::vector<ResolvedCommand> deny;
  std::vector<ResolvedScope> scope_allow;
  std::vector<ResolvedScope> scope_deny;
};

// Resolves a permission or set reference through the catalogue map. Nothing when the reference,
// or any member reached through it, names no catalogue or no entry. The generator refuses sets
// that lead back to themselves, so the walk ends.
std::optional<Resolution> resolve(std::string_view reference, std::string_view own_namespace = {});

// The permission references from which this program's grant set was derived, in stored order.
std::span<const std::string_view> application_references();

}  // namespace kavex::config
