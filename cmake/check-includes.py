#!/usr/bin/env python3
"""Checks that every folder-rooted include comes from a target the includer links.

Includes are written from the source root ("common/PipeServer.h"), and every
target sees the whole root, so the compiler cannot tell a recorded dependency
from an accidental one. This script can: CMake writes each target's sources
and links (cmake/Dovuzor.cmake, dovuzor-targets.json), and for every target
the script follows the quoted includes of its sources, through the headers
they reach, and asks for each "folder/..." header whether a target that owns
it is the includer itself or reachable through its links, the way CMake
passes usage requirements on (a static library's private links give its
users nothing).

A header is owned by the targets that list it among their sources, by those
that compile the source of the same name beside it, and by those that compile
sources in its folder; a header that none of these applies to belongs to the
targets that compile sources in the nearest folder above it.

  check-includes.py TARGETS_JSON SOURCE_ROOT   exit 1 and a list on a violation
  check-includes.py --self-test                plants violations in a small tree
"""

import json
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SCANNED = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".rc", ".rh"}
COMPILED = {".c", ".cc", ".cpp"}
GENEX_WRAPPER = re.compile(r"^\$<(BUILD_INTERFACE|LINK_ONLY):(.*)>$")


def link_items(values, keep_link_only):
    """Target names from a LINK_LIBRARIES-style list; other generator expressions are left out."""
    items = []
    for value in values:
        match = GENEX_WRAPPER.match(value)
        if match:
            if match.group(1) == "LINK_ONLY" and not keep_link_only:
                continue
            value = match.group(2)
        if "$<" in value:
            continue
        items.append(value)
    return items


class Tree:
    def __init__(self, targets, root):
        self.root = os.path.realpath(root)
        self.targets = {t["name"]: t for t in targets}
        self.folders = {entry for entry in os.listdir(self.root)
                        if os.path.isdir(os.path.join(self.root, entry)) and not entry.startswith(".")}
        self.sources = {}
        self.listed = {}
        self.stems = {}
        self.folder_owners = {}
        for name, target in self.targets.items():
            own = self._paths(target, "sources")
            self.sources[name] = own
            for path in own + self._paths(target, "interface_sources"):
                self.listed.setdefault(path, set()).add(name)
            for path in own:
                stem, extension = os.path.splitext(path)
                if extension in COMPILED:
                    self.stems.setdefault(stem, set()).add(name)
                    self.folder_owners.setdefault(os.path.dirname(path), set()).add(name)
        self._includes = {}

    def _paths(self, target, key):
        paths = []
        for value in target.get(key, []):
            if "$<" in value:
                continue
            path = value if os.path.isabs(value) else os.path.join(target["source_dir"], value)
            path = os.path.realpath(path)
            if path.startswith(self.root + os.sep):
                paths.append(path)
        return paths

    def owners(self, header):
        found = set(self.listed.get(header, set()))
        found |= self.stems.get(os.path.splitext(header)[0], set())
        folder = os.path.dirname(header)
        found |= self.folder_owners.get(folder, set())
        while not found and folder.startswith(self.root + os.sep):
            found = set(self.folder_owners.get(folder, set()))
            folder = os.path.dirname(folder)
        return found

    def visible(self, name):
        """The target and every target whose usage requirements reach it."""
        seen = {name}
        todo = link_items(self.targets[name].get("link_libraries", []), keep_link_only=True)
        while todo:
            item = todo.pop()
            if item in seen or item not in self.targets:
                continue
            seen.add(item)
            todo.extend(link_items(self.targets[item].get("interface_link_libraries", []), keep_link_only=False))
        return seen

    def includes(self, path):
        """(written text, resolved path, rooted) for each quoted include of a file that exists here."""
        if path not in self._includes:
            found = []
            try:
                with open(path, encoding="utf-8", errors="replace") as text:
                    written = INCLUDE.findall(text.read())
            except OSError:
                written = []
            for include in written:
                beside = os.path.realpath(os.path.join(os.path.dirname(path), include))
                rooted = os.path.realpath(os.path.join(self.root, include))
                if os.path.isfile(beside):
                    found.append((include, beside, False))
                elif include.split("/")[0] in self.folders and os.path.isfile(rooted):
                    found.append((include, rooted, True))
            self._includes[path] = found
        return self._includes[path]

    def violations(self):
        problems = set()
        for name, target in self.targets.items():
            if target["type"] == "INTERFACE_LIBRARY":
                continue
            visible = self.visible(name)
            todo = [path for path in self.sources[name] if os.path.splitext(path)[1] in SCANNED]
            seen = set(todo)
            while todo:
                path = todo.pop()
                for include, resolved, rooted in self.includes(path):
                    if rooted:
                        owners = self.owners(resolved)
                        if not owners & visible:
                            where = os.path.relpath(path, self.root)
                            from_text = ", ".join(sorted(owners)) if owners else "no target"
                            problems.add(f'{name}: {where} includes "{include}" from {from_text}, '
                                         f"which {name} does not link")
                    if resolved not in seen:
                        seen.add(resolved)
                        todo.append(resolved)
        return sorted(problems)


def check(targets_file, root):
    with open(targets_file, encoding="utf-8") as text:
        targets = json.load(text)
    problems = Tree(targets, root).violations()
    for problem in problems:
        print(problem)
    print(f"{len(targets)} targets checked, {len(problems)} includes from targets not linked")
    return 1 if problems else 0


def self_test():
    """A small tree with a header included three ways: linked, not linked, and behind a private link."""
    files = {
        "alpha/A.h": "#pragma once\n",
        "alpha/A.cpp": '#include "alpha/A.h"\n',
        "beta/B.h": '#pragma once\n#include "alpha/A.h"\n',
        "beta/B.cpp": '#include "beta/B.h"\n#include "local.h"\n',
        "beta/local.h": "#pragma once\n",
        "gamma/G.cpp": '#include "beta/B.h"\n',
    }

    def target(name, sources, links=(), interface_links=()):
        return {"name": name, "type": "STATIC_LIBRARY", "source_dir": "", "sources": sources,
                "link_libraries": list(links), "interface_link_libraries": list(interface_links)}

    cases = [
        ("linked", [target("alpha", ["alpha/A.cpp"]),
                    target("beta", ["beta/B.cpp"], ["alpha"], ["alpha"]),
                    target("gamma", ["gamma/G.cpp"], ["beta"])], []),
        ("not linked", [target("alpha", ["alpha/A.cpp"]),
                        target("beta", ["beta/B.cpp"])],
         ['beta: beta/B.h includes "alpha/A.h" from alpha, which beta does not link']),
        ("private link", [target("alpha", ["alpha/A.cpp"]),
                          target("beta", ["beta/B.cpp"], ["alpha"], ["$<LINK_ONLY:alpha>"]),
                          target("gamma", ["gamma/G.cpp"], ["beta"])],
         ['gamma: beta/B.h includes "alpha/A.h" from alpha, which gamma does not link']),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        for label, targets, expected in cases:
            for entry in targets:
                entry["source_dir"] = root
            found = Tree(targets, root).violations()
            if found != expected:
                failed += 1
                print(f"{label}: expected {expected}, found {found}")
    print(f"{len(cases)} cases, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1], sys.argv[2]))
