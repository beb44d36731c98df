#!/usr/bin/env python3
"""Checks recorder/'s folder-to-folder includes against scripts/recorder-layers.txt.

A folder (the unit) is recorder/<layer>/<name> for a layer that the file names, else recorder/<name>.
Every `#include "recorder/..."` from one folder into another is an edge. The file lists the layers,
bottom first, and every allowed edge; an edge found in the code but not listed fails, and so does a
listed edge that goes up a layer. Prints the counts; with --print, the edges found in the file's
format. Exit status 1 on a failure.
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
RULES = os.path.join(ROOT, "scripts", "recorder-layers.txt")
INCLUDE = re.compile(r'^\s*#\s*include\s+"recorder/([^"]+)"', re.M)
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def read_rules():
    layers, allowed = [], set()
    with open(RULES) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "layer" and len(words) == 2:
                layers.append(words[1])
            elif len(words) == 3 and words[1] == "->":
                allowed.add((words[0], words[2]))
            else:
                sys.exit(f"{RULES}:{number}: cannot read: {line}")
    return layers, allowed


def unit_of(path, layers):
    """The folder of a path below recorder/, or None for a file that sits in recorder/ itself."""
    parts = path.split("/")
    if len(parts) < 2:
        return None
    if parts[0] in layers:
        return "/".join(parts[:2]) if len(parts) > 2 else None
    return parts[0]


def edges_found(layers):
    edges = {}
    top = os.path.join(ROOT, "recorder")
    for directory, _, files in os.walk(top):
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(directory, name)
            source = unit_of(os.path.relpath(path, top), layers)
            with open(path, errors="replace") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                target = unit_of(included, layers)
                if source and target and source != target:
                    edges.setdefault((source, target), []).append(
                        f"{os.path.relpath(path, ROOT)} includes recorder/{included}")
    return edges


def main():
    layers, allowed = read_rules()
    level = {layer: i for i, layer in enumerate(layers)}
    edges = edges_found(layers)
    if "--print" in sys.argv:
        for source, target in sorted(edges):
            print(f"{source} -> {target}")
        return 0
    failed = False
    for source, target in sorted(allowed):
        if layers and (source.split("/")[0] not in level or target.split("/")[0] not in level):
            print(f"allowed edge {source} -> {target} names a folder outside the layers")
            failed = True
        elif layers and level[target.split("/")[0]] > level[source.split("/")[0]]:
            print(f"allowed edge {source} -> {target} goes up a layer")
            failed = True
    for edge in sorted(set(edges) - allowed):
        print(f"new edge {edge[0]} -> {edge[1]}:")
        for where in edges[edge]:
            print(f"  {where}")
        failed = True
    units = {u for edge in edges for u in edge}
    print(f"recorder/: {len(units)} folders, {len(edges)} folder-to-folder edges"
          + (f", {len(layers)} layers" if layers else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
