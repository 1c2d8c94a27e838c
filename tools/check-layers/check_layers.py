#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of an area its library does not declare, or an
outside header that only another area may include.

Usage: check_layers.py AREA_DEPS_FILE SRC_DIR

AREA_DEPS_FILE holds one line per library, "area: dep dep ...", as CMake writes it. An area may
include its own headers and those of the areas it declares; the declared areas must form no cycle
and must respect the fixed order below (the middle group may depend on one another).

Outside headers are held to the areas that own the seam to them:
- POSIX and Linux system headers (<unistd.h>, <fcntl.h>, <sys/...>, <linux/...>, ...) only in
  platform/, which talks to the system for everyone else. The C and C++ standard headers
  (<cerrno>, <csignal>, <stdio.h>, ...) are no such seam and stay free.
- The desktop toolkit (GTK, GDK, WebKit, JavaScriptCore, libsoup, cairo, pango) only in shell/.
- GLib, GObject, GIO and libsecret in shell/ and platform/: the secret store reaches the keyring
  through libsecret, whose interface is GLib's, and the shell runs on GLib's main loop.
And the published pool is looked up (get_pool) only in commands/, which hands it to the bodies,
in app/, which opens it, and in database/, which holds it. Only database/ opens namespace
kavex::database: a record and its field table live there and a subsystem names them with a
using-declaration, so that every specialisation of the database's templates is in one folder.
"""
import re
import sys
from pathlib import Path

# Top to bottom; areas on one line share a rank.
ORDER = [
    ["app"],
    ["shell"],
    ["commands"],
    ["nodes"],
    ["links", "documents", "workspaces", "mcp", "ontology", "themes", "secrets"],
    ["database"],
    ["platform"],
    ["core"],
]
RANK = {area: rank for rank, group in enumerate(ORDER) for area in group}
# config sits beside the stack and uses core alone.
ALONE = {"config": {"core"}}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z_]+)/[^"]+"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)

# POSIX and Linux interfaces beyond the C standard library: folders, then single headers.
POSIX_FOLDERS = ("sys/", "linux/", "asm/", "asm-generic/", "netinet/", "arpa/", "net/")
POSIX_HEADERS = {
    "aio.h", "dirent.h", "dlfcn.h", "elf.h", "err.h", "error.h", "execinfo.h", "fcntl.h",
    "fnmatch.h", "ftw.h", "glob.h", "grp.h", "ifaddrs.h", "libgen.h", "link.h", "malloc.h",
    "mntent.h", "mqueue.h", "netdb.h", "paths.h", "poll.h", "pthread.h", "pty.h", "pwd.h",
    "regex.h", "sched.h", "semaphore.h", "shadow.h", "signal.h", "spawn.h", "syscall.h",
    "syslog.h", "termios.h", "ucontext.h", "unistd.h", "utime.h", "utmp.h", "wordexp.h",
}
# The desktop toolkit, and GLib beneath it.
TOOLKIT_FOLDERS = ("gtk/", "gdk/", "gdk-pixbuf/", "gdkx/", "webkit/", "webkit2/", "webkitdom/", "jsc/",
                   "JavaScriptCore/", "libsoup/", "cairo/", "pango/", "atk/", "X11/")
TOOLKIT_HEADERS = {"gtk.h", "gdk.h", "cairo.h", "pango.h"}
GLIB_FOLDERS = ("glib/", "gobject/", "gio/", "libsecret/")
GLIB_HEADERS = {"glib.h", "glib-object.h", "gio.h"}
# Each kind of outside header with the only areas that may include it.
OWNERS = [
    (POSIX_FOLDERS, POSIX_HEADERS, {"platform"}),
    (TOOLKIT_FOLDERS, TOOLKIT_HEADERS, {"shell"}),
    (GLIB_FOLDERS, GLIB_HEADERS, {"shell", "platform"}),
]

# The published pool's lookup, outside comments.
GET_POOL = re.compile(r"\bget_pool\s*\(")
GET_POOL_CALLERS = {"commands", "app", "database"}

# Where kavex::database may be opened (a nested `namespace kavex { namespace database {` too).
DATABASE_NAMESPACE = ["kavex", "database"]
DATABASE_NAMESPACE_OWNERS = {"database"}
# A namespace opened (its name, empty for an anonymous one), or any other brace. An alias
# (`namespace db = ...;`) and `using namespace ...;` open nothing.
SCOPE_TOKEN = re.compile(r"\bnamespace\b\s*((?:[A-Za-z_]\w*\b|::|\s)*?)\s*\{|[{}]")
# What may hide a brace: a comment, a raw or plain string, a character literal. A number is
# matched only so that its digit separators (1'000) open no character literal.
LITERAL_OR_COMMENT = re.compile(
    r"(?P<number>(?<![\w.])\.?\d(?:'?[\w.])*)"
    r"|//[^\n]*"
    r"|/\*.*?(?:\*/|\Z)"
    r'|(?<!\w)(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\(.*?(?:\)(?P=delim)"|\Z)'
    r'|"(?:\\.|[^"\\\n])*"?'
    r"|'(?:\\.|[^'\\\n])*'?",
    re.S)


def owners_of(header):
    """The areas that may include the outside header, or None when every area may."""
    for prefixes, headers, areas in OWNERS:
        if header.startswith(prefixes) or header in headers:
            return areas
    return None


def folders(areas):
    """ "a/", "a/ and b/", "a/, b/ and c/" """
    names = [f"{area}/" for area in sorted(areas)]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def without_comments(text):
    """The text with its // and /* */ comments blanked out (string literals are not special)."""
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def code_only(text):
    """The text with its comments and its string and character literals blanked out, line breaks
    kept, so that the braces left are the code's own."""

    def blank(m):
        return m.group(0) if m.group("number") else re.sub(r"[^\n]", " ", m.group(0))

    return LITERAL_OR_COMMENT.sub(blank, text)


def opens_namespace(text, name):
    """Whether the code opens the namespace `name` (a list of components) or one inside it."""
    stack = []  # per open brace: the namespace's components, or None for any other brace
    for m in SCOPE_TOKEN.finditer(code_only(text)):
        if m.group(0) == "}":
            if stack:
                stack.pop()
        elif m.group(0) == "{":
            stack.append(None)
        else:
            parts = [re.sub(r"^inline\s+", "", part.strip()) for part in m.group(1).split("::")]
            stack.append(parts if m.group(1).strip() else [""])
            path = [part for entry in stack if entry is not None for part in entry]
            if path[: len(name)] == name:
                return True
    return False


def read_deps(path):
    deps = {}
    for line in Path(path).read_text().splitlines():
        if not line.strip():
            continue
        area, _, rest = line.partition(":")
        deps[area.strip()] = set(rest.split())
    return deps


def problems(deps, src):
    found = []
    for area, declared in sorted(deps.items()):
        if area in ALONE:
            for dep in sorted(declared - ALONE[area]):
                found.append(f"{area} may use {', '.join(sorted(ALONE[area]))} alone but declares {dep}")
            continue
        if area not in RANK:
            found.append(f"{area} has no place in the layer order")
            continue
        for dep in sorted(declared):
            if dep in ALONE:
                continue  # config is usable from above: app and shell
            if dep not in RANK or RANK[dep] < RANK[area]:
                found.append(f"{area} declares {dep}, which is not below it")
    # No cycles among the declared dependencies (the middle group shares a rank).
    state = {}

    def visit(area, trail):
        if state.get(area) == "done":
            return
        if state.get(area) == "open":
            found.append("dependency cycle: " + " -> ".join(trail + [area]))
            return
        state[area] = "open"
        for dep in sorted(deps.get(area, ())):
            visit(dep, trail + [area])
        state[area] = "done"

    for area in sorted(deps):
        visit(area, [])

    for path in sorted(Path(src).rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        area = path.relative_to(src).parts[0]
        if area not in deps:
            continue
        text = path.read_text(errors="replace")
        rel = path.relative_to(src)
        for included in INCLUDE.findall(text):
            if included == area or included not in deps:
                continue  # own headers, or a folder that is no area (generated, third-party)
            if included not in deps[area]:
                found.append(f"{rel} includes {included}/, which the {area} library does not declare")
        for header in SYSTEM_INCLUDE.findall(text):
            areas = owners_of(header.strip())
            if areas is not None and area not in areas:
                found.append(f"{rel} includes <{header.strip()}>, which only {folders(areas)} may include")
        if area not in GET_POOL_CALLERS and GET_POOL.search(without_comments(text)):
            found.append(f"{rel} calls get_pool(), which only {folders(GET_POOL_CALLERS)} may call: "
                         "take the pool as an argument")
        if area not in DATABASE_NAMESPACE_OWNERS and opens_namespace(text, DATABASE_NAMESPACE):
            found.append(f"{rel} opens namespace kavex::database, which only "
                         f"{folders(DATABASE_NAMESPACE_OWNERS)} may open: declare it there, "
                         "include that header and name it with a using-declaration")
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    found = problems(read_deps(argv[1]), Path(argv[2]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} layering problem(s)")
        return 1
    print("layering: every include is declared")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
