// Lookups and resolution over the generated catalogue tables. Every map is a sorted span, so a
// lookup is one binary search; nothing here allocates but a Resolution and a command key.

#include "config/catalogues.hpp"

#include <algorithm>

#include "config/catalogues_tables.hpp"

namespace kavex::config {

namespace {

// Shared by every lookup here: the field to compare is passed as a member pointer, and the table
// must be sorted by that field. The result points into the table itself, not into the span, so it
// stays valid after a temporary span is gone.
template <class Entry, class Key>
const Entry* find_sorted(std::span<const Entry> table, std::string_view key, Key Entry::*field) {
  const auto it = std::ranges::lower_bound(table, key, {}, field);
  return it != table.end() && (*it).*field == key ? &*it : nullptr;
}

// Appends what one reference grants, calling itself for each member of a set. On failure, entries
// added by earlier members remain in out, so the caller must discard it, as resolve does.
bool resolve_into(Resolution& out, std::string_view reference, std::string_view own_namespace) {
  // The namespace recorded with each result is a view of the reference or of own_namespace, so the
  // text passed to resolve must outlive the Resolution.
  const Reference ref = split_reference(reference, own_namespace);
  const PermissionCatalogue* catalogue = find_catalogue(ref.namespace_name);
  if (catalogue == nullptr) return false;
  // Permissions are tried before sets, so an identifier present in both resolves to the
  // permission.
  if (const auto* permission = catalogue->find_permission(ref.identifier)) {
    for (const auto command : permission->commands.allow) out.allow.push_back({ref.namespace_name, command});
    for (const auto command : permission->commands.deny) out.deny.push_back({ref.namespace_name, command});
    // An absent scope list is read as an empty one. The addresses taken in this loop are those of
    // the table's entries, so they outlive the temporary span.
    for (const auto& value : permission->scope.allow.value_or(std::span<const ScopeValue>{})) {
      out.scope_allow.push_back({ref.namespace_name, &value});
    }
    for (const auto& value : permission->scope.deny.value_or(std::span<const ScopeValue>{})) {
      out.scope_deny.push_back({ref.namespace_name, &value});
    }
    return true;
  }
  const PermissionSetEntry* set = catalogue->find_set(ref.identifier);
  if (set == nullptr) return false;
  // Members are resolved in the set's own catalogue; the generator has refused any cycle.
  return std::ranges::all_of(set->permissions, [&](std::string_view member) {
    // A bare member inherits this set's namespace, while one with a colon names its own catalogue.
    // The first member that fails stops the walk and fails the whole set; an empty set succeeds
    // and adds nothing.
    return resolve_into(out, member, ref.namespace_name);
  });
}

}  // namespace

std::span<const ScopeValue> ScopeValue::list() const {
  // The kind is checked before the pointer and count are used, so callers can iterate over any
  // value and simply see no items when it is not a list.
  return kind == Kind::List ? std::span<const ScopeValue>(items, item_count) : std::span<const ScopeValue>{};
}

std::span<const ScopeMember> ScopeValue::map() const {
  return kind == Kind::Map ? std::span<const ScopeMember>(members, member_count) : std::span<const ScopeMember>{};
}

const ScopeValue* ScopeValue::find(std::string_view key) const {
  // Needs no kind test of its own: map() is empty for other kinds, and the search then finds
  // nothing.
  const ScopeMember* member = find_sorted(map(), key, &ScopeMember::key);
  return member == nullptr ? nullptr : &member->value;
}

const PermissionEntry* PermissionCatalogue::find_permission(std::string_view identifier) const {
  return find_sorted(permissions, identifier, &PermissionEntry::identifier);
}

const PermissionSetEntry* PermissionCatalogue::find_set(std::string_view identifier) const {
  // The default set is stored apart from the sorted sets, so a search there would miss it; a
  // catalogue without one yields null.
  if (identifier == "default") return default_set ? &*default_set : nullptr;
  return find_sorted(permission_sets, identifier, &PermissionSetEntry::identifier);
}

std::span<const CatalogueEntry> catalogues() { return generated::catalogue_map(); }

const PermissionCatalogue* find_catalogue(std::string_view name) {
  const CatalogueEntry* entry = find_sorted(catalogues(), name, &CatalogueEntry::name);
  return entry == nullptr ? nullptr : &entry->catalogue;
}

Reference split_reference(std::string_view reference, std::string_view own_namespace) {
  // Splitting at the last colon is what lets a namespace contain one itself, as "core:window"
  // does.
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {own_namespace, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

std::string command_key(std::string_view namespace_name, std::string_view command) {
  constexpr std::string_view kCore = "core:";
  // Only a leading "core:" is removed: "core:window" with "close" gives "plugin:window|close",
  // while "fs" keeps its name in full.
  if (namespace_name.starts_with(kCore)) namespace_name.remove_prefix(kCore.size());
  std::string key = "plugin:";
  key.append(namespace_name).append("|").append(command);
  return key;
}

std::optional<Resolution> resolve(std::string_view reference, std::string_view own_namespace) {
  Resolution out;
  // All or nothing: one unknown member discards everything collected so far, so a caller never
  // sees a partial grant.
  if (!resolve_into(out, reference, own_namespace)) return std::nullopt;
  return out;
}

std::span<const std::string_view> application_references() {
  return generated::application_references();
}

}  // namespace kavex::config
