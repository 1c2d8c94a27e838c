#!/usr/bin/env python3
"""Build-time generator of the permission tables.

    gen_permissions.py <catalogues.txt> <application.txt> <output.cpp>

Reads the catalogue data (the line format is described at the top of catalogues.txt), expands the
command, directory-scope and directory-set rules, checks every reference, resolves the
application's permission references into the grant set, and writes a C++ file of static tables
sorted byte-wise by key, defining the functions of src/config/catalogues_tables.hpp.

Exits 1 with "kavex-gen-permissions: <file>:<line>: <text>" on stderr when the data is wrong (a
duplicate key, a reference that names nothing, a set that leads back to itself, a granted
permission with scope entries); the output is then left untouched.
"""

import json
import os
import sys
import tempfile


class DataError(Exception):
    pass


def fail_at(path, line, text):
    raise DataError(f"{path}:{line}: {text}")


def byte_key(text):
    return text.encode("utf-8")


class Permission:
    def __init__(self, identifier, allow=(), deny=(), scope_allow=None, where=None):
        self.identifier = identifier
        self.allow = list(allow)
        self.deny = list(deny)
        self.scope_allow = scope_allow  # None: absent; a list: present
        self.where = where


class Catalogue:
    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.commands = []
        self.default = []
        self.explicit = {}  # identifier -> Permission, in file order
        self.sets = {}  # identifier -> (members, where)
        self.dirs = []
        self.dir_vars = {}
        self.dir_scopes = []  # (identifier template, patterns, where)
        self.dir_sets = []  # (identifier template, member templates, where)
        self.permissions = {}  # expanded
        self.all_sets = {}  # expanded


def parse_permission_words(words, path, line):
    allow, deny, target = [], [], None
    for word in words:
        if word == "allow":
            target = allow
        elif word == "deny":
            target = deny
        elif target is None:
            fail_at(path, line, f"expected allow or deny before {word}")
        else:
            target.append(word)
    return allow, deny


def read_catalogues(path):
    catalogues = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.strip()
            if not text or text.startswith("#"):
                continue
            directive, _, rest = text.partition(" ")
            words = rest.split()
            where = (path, number)
            if directive == "namespace":
                if len(words) != 1:
                    fail_at(path, number, "namespace takes one name")
                if words[0] in catalogues:
                    fail_at(path, number, f"namespace {words[0]} repeats")
                current = catalogues[words[0]] = Catalogue(words[0], where)
                continue
            if current is None:
                fail_at(path, number, f"{directive} before any namespace")
            if directive == "commands":
                current.commands += words
            elif directive == "default":
                current.default += words
            elif directive == "permission":
                if not words:
                    fail_at(path, number, "permission needs an identifier")
                if words[0] in current.explicit:
                    fail_at(path, number, f"permission {words[0]} repeats")
                allow, deny = parse_permission_words(words[1:], path, number)
                current.explicit[words[0]] = Permission(words[0], allow, deny, where=where)
            elif directive == "scope-allow":
                identifier, _, value_text = rest.partition(" ")
                if identifier not in current.explicit:
                    fail_at(path, number, f"scope-allow names {identifier}, no permission above")
                try:
                    value = json.loads(value_text)
                except json.JSONDecodeError as e:
                    fail_at(path, number, f"scope entry is not JSON: {e}")
                permission = current.explicit[identifier]
                if permission.scope_allow is None:
                    permission.scope_allow = []
                permission.scope_allow.append(value)
            elif directive == "set":
                if len(words) < 1:
                    fail_at(path, number, "set needs an identifier")
                if words[0] in current.sets:
                    fail_at(path, number, f"set {words[0]} repeats")
                current.sets[words[0]] = (words[1:], where)
            elif directive == "dirs":
                current.dirs += words
            elif directive == "dir-vars":
                if len(words) < 2:
                    fail_at(path, number, "dir-vars needs a name and a variable")
                current.dir_vars[words[0]] = words[1:]
            elif directive == "dir-scope":
                if len(words) < 2:
                    fail_at(path, number, "dir-scope needs an identifier and a pattern")
                current.dir_scopes.append((words[0], words[1:], where))
            elif directive == "dir-set":
                if len(words) < 2:
                    fail_at(path, number, "dir-set needs an identifier and a member")
                current.dir_sets.append((words[0], words[1:], where))
            else:
                fail_at(path, number, f"unknown directive {directive}")
    return catalogues


def check_unique(items, what, where):
    seen = set()
    for item in items:
        if item in seen:
            fail_at(*where, f"{what} {item} repeats")
        seen.add(item)


def expand(catalogue):
    check_unique(catalogue.commands, "command", catalogue.where)
    check_unique(catalogue.default, "default-set member", catalogue.where)
    check_unique(catalogue.dirs, "directory", catalogue.where)
    for name in catalogue.dir_vars:
        if name not in catalogue.dirs:
            fail_at(*catalogue.where, f"dir-vars names {name}, which is no directory")

    permissions = catalogue.permissions
    for command in catalogue.commands:
        hyphens = command.replace("_", "-")
        permissions["allow-" + hyphens] = Permission("allow-" + hyphens, allow=[command])
        permissions["deny-" + hyphens] = Permission("deny-" + hyphens, deny=[command])
    for directory in catalogue.dirs:
        variables = catalogue.dir_vars.get(directory, ["$" + directory.upper()])
        for template, patterns, where in catalogue.dir_scopes:
            identifier = template.replace("{dir}", directory)
            if identifier in permissions:
                fail_at(*where, f"permission {identifier} repeats")
            entries = [{"path": p.replace("{var}", v)} for v in variables for p in patterns]
            permissions[identifier] = Permission(identifier, scope_allow=entries, where=where)
    # An explicit permission replaces the rule's permission of the same identifier.
    permissions.update(catalogue.explicit)
    for permission in permissions.values():
        where = permission.where or catalogue.where
        check_unique(permission.allow, f"allowed command of {permission.identifier}:", where)
        check_unique(permission.deny, f"denied command of {permission.identifier}:", where)

    sets = catalogue.all_sets
    for identifier, (members, where) in catalogue.sets.items():
        sets[identifier] = (members, where)
    for directory in catalogue.dirs:
        for template, members, where in catalogue.dir_sets:
            identifier = template.replace("{dir}", directory)
            if identifier in sets:
                fail_at(*where, f"set {identifier} repeats")
            sets[identifier] = ([m.replace("{dir}", directory) for m in members], where)
    for identifier, (members, where) in sets.items():
        check_unique(members, f"member of {identifier}:", where)
        if identifier in permissions:
            fail_at(*where, f"{identifier} is both a permission and a set")
    if "default" in permissions or "default" in sets:
        fail_at(*catalogue.where, "default names the default set only")


def split_reference(reference, own):
    namespace, colon, identifier = reference.rpartition(":")
    return (namespace, identifier) if colon else (own, reference)


def resolve(catalogues, reference, own, where, stack=()):
    """Returns the permissions a reference reaches, in member order, one item per permission."""
    namespace, identifier = split_reference(reference, own)
    catalogue = catalogues.get(namespace)
    if catalogue is None:
        fail_at(*where, f"{reference} names no catalogue")
    if identifier == "default":
        members, set_where = catalogue.default, catalogue.where
    elif identifier in catalogue.permissions:
        return [(namespace, catalogue.permissions[identifier])]
    elif identifier in catalogue.all_sets:
        members, set_where = catalogue.all_sets[identifier]
    else:
        fail_at(*where, f"{reference} names nothing in {namespace}")
    full = f"{namespace}:{identifier}"
    if full in stack:
        fail_at(*set_where, f"set {full} leads back to itself")
    reached = []
    for member in members:
        reached += resolve(catalogues, member, namespace, set_where, stack + (full,))
    return reached


def read_application(path):
    windows, references, scopes = [], [], []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.strip()
            if not text or text.startswith("#"):
                continue
            directive, *words = text.split()
            if directive == "windows":
                windows += words
            elif directive == "permissions":
                references += [(w, (path, number)) for w in words]
            elif directive == "namespace-scope":
                scopes += [(w, (path, number)) for w in words]
            else:
                fail_at(path, number, f"unknown directive {directive}")
    if not windows:
        fail_at(path, 0, "no windows line: the grants would match no window")
    return windows, references, scopes


def command_key(namespace, command):
    if namespace.startswith("core:"):
        namespace = namespace[len("core:"):]
    return f"plugin:{namespace}|{command}"


def cpp_string(text):
    out = ['"']
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '"\\':
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F:
            out.append(char)
        else:
            out.append(f"\\{byte:03o}")
    out.append('"')
    return "".join(out)


class Writer:
    def __init__(self):
        self.lines = []
        self.lists = {}  # tuple of texts -> array name
        self.counter = 0

    def name(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def text_list(self, texts):
        """An initializer for a span of texts: an empty span or a shared array."""
        if not texts:
            return "{}"
        key = tuple(texts)
        if key not in self.lists:
            name = self.name("kTexts")
            self.lists[key] = name
            self.lines.append(
                f"constexpr std::string_view {name}[] = {{{', '.join(map(cpp_string, texts))}}};")
        return self.lists[key]

    def value(self, value, where):
        """An initializer of a ScopeValue; arrays it needs are written first."""
        if value is None:
            return "{.kind = Kind::Null}"
        if isinstance(value, bool):
            return f"{{.kind = Kind::Boolean, .boolean = {'true' if value else 'false'}}}"
        if isinstance(value, int):
            if not -(2**63) <= value < 2**63:
                fail_at(*where, f"scope number {value} is out of range")
            literal = f"{value}LL" if value != -(2**63) else "(-9223372036854775807LL - 1)"
            return f"{{.kind = Kind::Integer, .integer = {literal}}}"
        if isinstance(value, float):
            return f"{{.kind = Kind::Float, .real = {value!r}}}"
        if isinstance(value, str):
            return f"{{.kind = Kind::Text, .text = {cpp_string(value)}}}"
        if isinstance(value, list):
            if not value:
                return "{.kind = Kind::List}"
            items = [self.value(v, where) for v in value]
            name = self.name("kItems")
            self.lines.append(f"constexpr ScopeValue {name}[] = {{{', '.join(items)}}};")
            return f"{{.kind = Kind::List, .items = {name}, .item_count = {len(items)}}}"
        if isinstance(value, dict):
            if not value:
                return "{.kind = Kind::Map}"
            keys = sorted(value, key=byte_key)
            members = [f"{{{cpp_string(k)}, {self.value(value[k], where)}}}" for k in keys]
            name = self.name("kMembers")
            self.lines.append(f"constexpr ScopeMember {name}[] = {{{', '.join(members)}}};")
            return f"{{.kind = Kind::Map, .members = {name}, .member_count = {len(members)}}}"
        fail_at(*where, f"scope value {value!r} has no kind")

    def scope_list(self, values, where):
        if values is None:
            return "std::nullopt"
        if not values:
            return "std::span<const ScopeValue>{}"
        items = [self.value(v, where) for v in values]
        name = self.name("kScope")
        self.lines.append(f"constexpr ScopeValue {name}[] = {{{', '.join(items)}}};")
        return f"std::span<const ScopeValue>({name})"

    def sorted_check(self, array, projection):
        self.lines.append(
            f"static_assert(std::ranges::adjacent_find({array}, std::ranges::greater_equal{{}}, "
            f"&{projection}) == std::end({array}));")


def generate(catalogues_path, application_path):
    catalogues = read_catalogues(catalogues_path)
    for catalogue in catalogues.values():
        expand(catalogue)
    for catalogue in catalogues.values():
        for member in catalogue.default:
            resolve(catalogues, member, catalogue.name, catalogue.where)
        for identifier in catalogue.all_sets:
            resolve(catalogues, identifier, catalogue.name, catalogue.where)

    windows, references, scope_names = read_application(application_path)
    allowed, denied = {}, {}
    for reference, where in references:
        if ":" not in reference:
            fail_at(*where, f"{reference} names no namespace")
        for namespace, permission in resolve(catalogues, reference, "", where):
            if permission.scope_allow is not None:
                fail_at(*where, f"{reference} reaches {namespace}:{permission.identifier}, whose "
                        "scope entries the grant set cannot carry")
            for command in permission.allow:
                key = command_key(namespace, command)
                allowed[key] = allowed.get(key, 0) + 1
            for command in permission.deny:
                key = command_key(namespace, command)
                denied[key] = denied.get(key, 0) + 1
    check_unique([name for name, _ in scope_names], "namespace-scope", (application_path, 0))

    w = Writer()
    w.lines += [
        "// Generated by tools/gen-permissions/gen_permissions.py from data/permissions. Do not edit.",
        "",
        "#include <algorithm>",
        "#include <cstdint>",
        "#include <functional>",
        "#include <iterator>",
        "",
        "#include \"config/catalogues_tables.hpp\"",
        "",
        "namespace kavex::config::generated {",
        "namespace {",
        "",
        "using Kind = ScopeValue::Kind;",
        "",
    ]
    entries = []
    for name in sorted(catalogues, key=byte_key):
        catalogue = catalogues[name]
        rows = []
        for identifier in sorted(catalogue.permissions, key=byte_key):
            p = catalogue.permissions[identifier]
            where = p.where or catalogue.where
            rows.append(
                f"    {{{cpp_string(identifier)}, std::nullopt, {{{w.text_list(p.allow)}, "
                f"{w.text_list(p.deny)}}}, {{{w.scope_list(p.scope_allow, where)}, std::nullopt}}, "
                "std::nullopt, std::nullopt},")
        permissions = "{}"
        if rows:
            permissions = w.name("kPermissions")
            w.lines.append(f"constexpr PermissionEntry {permissions}[] = {{")
            w.lines += rows
            w.lines.append("};")
            w.sorted_check(permissions, "PermissionEntry::identifier")
        rows = []
        for identifier in sorted(catalogue.all_sets, key=byte_key):
            members, _ = catalogue.all_sets[identifier]
            rows.append(f"    {{{cpp_string(identifier)}, \"\", {w.text_list(members)}}},")
        sets = "{}"
        if rows:
            sets = w.name("kSets")
            w.lines.append(f"constexpr PermissionSetEntry {sets}[] = {{")
            w.lines += rows
            w.lines.append("};")
            w.sorted_check(sets, "PermissionSetEntry::identifier")
        default = f"PermissionSetEntry{{\"default\", \"\", {w.text_list(catalogue.default)}}}"
        entries.append(f"    {{{cpp_string(name)}, {{{default}, {permissions}, {sets}, std::nullopt}}}},")
        w.lines.append("")
    w.lines.append("constexpr CatalogueEntry kCatalogues[] = {")
    w.lines += entries
    w.lines.append("};")
    w.sorted_check("kCatalogues", "CatalogueEntry::name")
    w.lines.append("")

    w.lines.append(f"constexpr std::string_view kWindowPatterns[] = "
                   f"{{{', '.join(map(cpp_string, windows))}}};")
    w.lines.append("constexpr Grant kStandard{GrantOrigin::Local, kWindowPatterns, {}, std::nullopt};")
    counts = sorted(set(allowed.values()) | set(denied.values()))
    for count in counts:
        w.lines.append(f"constexpr Grant kGrants{count}[] = {{{', '.join(['kStandard'] * count)}}};")

    def grant_table(name, table):
        if not table:
            return "{}"
        w.lines.append(f"constexpr GrantedCommand {name}[] = {{")
        for key in sorted(table, key=byte_key):
            w.lines.append(f"    {{{cpp_string(key)}, kGrants{table[key]}}},")
        w.lines.append("};")
        w.sorted_check(name, "GrantedCommand::key")
        return name

    allowed_table = grant_table("kAllowed", allowed)
    denied_table = grant_table("kDenied", denied)
    scopes = "{}"
    if scope_names:
        scopes = "kNamespaceScopes"
        names = sorted((name for name, _ in scope_names), key=byte_key)
        w.lines.append("constexpr NamespaceScope kNamespaceScopes[] = {"
                       + ", ".join(f"{{{cpp_string(n)}, {{}}}}" for n in names) + "};")
    w.lines.append(f"constexpr GrantSet kGrantSet{{{allowed_table}, {denied_table}, {scopes}, false}};")
    w.lines.append("constexpr std::string_view kReferences[] = {"
                   + ", ".join(cpp_string(r) for r, _ in references) + "};")
    w.lines += [
        "",
        "}  // namespace",
        "",
        "std::span<const CatalogueEntry> catalogue_map() { return kCatalogues; }",
        "const GrantSet& application_grant_set() { return kGrantSet; }",
        "std::span<const std::string_view> application_references() { return kReferences; }",
        "",
        "}  // namespace kavex::config::generated",
        "",
    ]
    return "\n".join(w.lines)


def main(argv):
    if len(argv) != 4:
        print("usage: gen_permissions.py <catalogues.txt> <application.txt> <output.cpp>",
              file=sys.stderr)
        return 2
    _, catalogues_path, application_path, output = argv
    try:
        text = generate(catalogues_path, application_path)
    except (DataError, OSError) as e:
        print(f"kavex-gen-permissions: {e}", file=sys.stderr)
        return 1
    directory = os.path.dirname(os.path.abspath(output))
    os.makedirs(directory, exist_ok=True)
    # Written beside the output and renamed over it: a failed run leaves the old tables whole.
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".permissions-")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(temporary, 0o644)
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
