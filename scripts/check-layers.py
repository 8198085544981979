#!/usr/bin/env python3
"""Checks the folder dependency graph against the layer order written in README.md.

The README's "Layers" section lists the folders in a fenced block, lowest layer first, one layer a
line (folders on one line are peers and may not use each other). A folder may use only folders on
lines above its own. "Uses" is read from two places:

  * the #include "..." lines of its C and C++ files, resolved the way the build resolves them
    (beside the file, then src/, then the source root);
  * the target_link_libraries / qivo_library DEPS of the targets its CMakeLists.txt defines.

It also fails where a folder includes another folder's headers while none of its targets links
(directly or through others) a target of that folder: such an arrow compiles only by luck and
hides a dependency from CMake. Exits 1 and names every arrow that breaks the order.

Usage: check-layers.py [source root]
"""

import os
import re
import sys
from collections import defaultdict

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
CMAKE_COMMAND = re.compile(r"\b(qivo_library|add_library|add_executable|target_link_libraries)\s*\(",
                           re.IGNORECASE)
CMAKE_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "SHARED", "MODULE", "OBJECT",
                  "SOURCES", "DEPS", "IMPORTED", "ALIAS", "EXCLUDE_FROM_ALL", "WIN32"}


def read_layers(root):
    """The README's layers: a list of lists of folders, lowest first."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = re.search(r"^## Layers\s*$(.*?)^```[^\n]*\n(.*?)^```", text, re.MULTILINE | re.DOTALL)
    if section is None:
        sys.exit("check-layers: README.md has no \"## Layers\" section with a fenced list")
    layers = []
    for line in section.group(2).splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            layers.append([folder.strip("/") for folder in line.split()])
    return layers


def folder_of(path, folders):
    """The listed folder a path (relative to the root) belongs to: the longest listed prefix."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def tracked_files(root, folders):
    for folder in sorted(set(f.split("/")[0] for f in folders)):
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def resolve(root, including, included):
    """The file (relative to the root) an #include "..." names, or None for a system header."""
    for base in (os.path.dirname(including), "src", ""):
        candidate = os.path.normpath(os.path.join(base, included)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def include_arrows(root, folders):
    """{(from folder, to folder): first "file:line -> header"} for includes across folders."""
    arrows = {}
    for path in tracked_files(root, folders):
        source = folder_of(path, folders)
        if source is None or not path.endswith(SOURCE_SUFFIXES):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as file:
            text = file.read()
        for match in INCLUDE.finditer(text):
            target_file = resolve(root, path, match.group(1))
            if target_file is None:
                continue
            target = folder_of(target_file, folders) or target_file.split("/")[0] + "/"
            if target != source:
                line = text.count("\n", 0, match.start()) + 1
                arrows.setdefault((source, target), f"{path}:{line} includes {target_file}")
    return arrows


def cmake_calls(text):
    """(command, [arguments]) of the commands that define and link targets."""
    text = re.sub(r"#[^\n]*", "", text)
    for match in CMAKE_COMMAND.finditer(text):
        depth, end = 1, match.end()
        while end < len(text) and depth > 0:
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            end += 1
        yield match.group(1).lower(), text[match.end():end - 1].split()


def link_arrows(root, folders):
    """The folder of every target, and {(from folder, to folder): "target links target"}."""
    defined, links = {}, []
    for path in tracked_files(root, folders):
        if os.path.basename(path) != "CMakeLists.txt":
            continue
        folder = folder_of(path, folders)
        if folder is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8") as file:
            calls = list(cmake_calls(file.read()))
        for command, arguments in calls:
            if not arguments:
                continue
            if command == "qivo_library":
                target = "qivo_" + arguments[0]
                defined[target] = folder
                if "DEPS" in arguments:
                    deps = arguments[arguments.index("DEPS") + 1:]
                    links += [(target, dep, path) for dep in deps]
            elif command in ("add_library", "add_executable"):
                defined[arguments[0]] = folder
            else:
                links += [(arguments[0], dep, path) for dep in arguments[1:]]
    arrows = {}
    for target, dep, path in links:
        if dep in CMAKE_KEYWORDS or dep not in defined or target not in defined:
            continue
        source, destination = defined[target], defined[dep]
        if source != destination:
            arrows.setdefault((source, destination), f"{path}: {target} links {dep}")
    return arrows


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    layers = read_layers(root)
    rank = {folder: number for number, line in enumerate(layers) for folder in line}
    folders = list(rank)
    missing = [folder for folder in folders if not os.path.isdir(os.path.join(root, folder))]
    if missing:
        sys.exit("check-layers: README.md lists folders that do not exist: " + " ".join(missing))

    faults = []
    includes = include_arrows(root, folders)
    links = link_arrows(root, folders)
    for kind, arrows in (("include", includes), ("link", links)):
        for (source, target), example in sorted(arrows.items()):
            if target not in rank:
                faults.append(f"{kind} {source} -> {target} (a folder outside the layers): {example}")
            elif rank[target] >= rank[source]:
                way = "sideways" if rank[target] == rank[source] else "upward"
                faults.append(f"{kind} {source} -> {target} ({way}): {example}")

    # Every include across folders has a link behind it, directly or through other folders.
    reach = defaultdict(set)
    for source, target in links:
        reach[source].add(target)
    def reachable(source):
        seen, todo = set(), [source]
        while todo:
            for target in reach[todo.pop()]:
                if target not in seen:
                    seen.add(target)
                    todo.append(target)
        return seen
    for (source, target), example in sorted(includes.items()):
        if target in rank and rank[target] < rank[source] and target not in reachable(source):
            faults.append(f"include {source} -> {target} without a link to it: {example}")

    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} arrow(s) against the layer order in README.md")
        return 1
    print(f"check-layers: {len(includes)} include and {len(links)} link arrows between "
          f"{len(folders)} folders follow the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
