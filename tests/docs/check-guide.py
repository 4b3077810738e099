#!/usr/bin/env python3
"""Holds HACKING.md's two tables against the tree they describe.

Usage: check-guide.py SOURCE_DIR GUIDE [BUILD_DIR CTEST]

- The layout table (first column "Folder") must name, as `name/`, every top-level folder of
  SOURCE_DIR that holds C or C++ sources, and name no folder that is not there.
- The test table (first column "Label") must name, as `label`, every CTest label that a
  CMakeLists.txt or .cmake file of SOURCE_DIR gives a test, and no label that none gives. With
  BUILD_DIR and CTEST, the labels `ctest --print-labels` lists for that build count as well, so
  a label given in a way this script cannot read is not missed where it is built.

Folders are found by listing the tree and labels by reading the build files, not from a list
kept here, so a new folder or label of tomorrow is held against the guide too. Build trees
(a folder with CMakeCache.txt in it or in one of its subfolders) and hidden folders are left
out. Prints what is missing or stale and exits 1, else 0.
"""

import os
import re
import subprocess
import sys

CODE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")


def is_build_tree(folder):
    if os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        return True
    return any(
        os.path.exists(os.path.join(entry.path, "CMakeCache.txt"))
        for entry in os.scandir(folder)
        if entry.is_dir(follow_symlinks=False)
    )


def holds_code(folder):
    for _, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        if any(name.endswith(CODE_SUFFIXES) for name in files):
            return True
    return False


def source_folders(source_dir):
    """The top-level folders of the tree that hold code, build trees and hidden ones left out."""
    found = set()
    for entry in os.scandir(source_dir):
        if entry.name.startswith(".") or not entry.is_dir(follow_symlinks=False):
            continue
        if not is_build_tree(entry.path) and holds_code(entry.path):
            found.add(entry.name)
    return found


def build_files(source_dir):
    for top, dirs, files in os.walk(source_dir):
        dirs[:] = [
            d
            for d in dirs
            if not d.startswith(".") and not is_build_tree(os.path.join(top, d))
        ]
        for name in files:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                yield os.path.join(top, name)


# orvik_add_gtest(target label), and a LABELS property: one word or a quoted list.
GTEST_CALL = re.compile(r"orvik_add_gtest\(\s*\S+\s+([^\s)]+)\s*\)")
LABELS_PROPERTY = re.compile(r"\bLABELS\s+(\"[^\"]*\"|[^\s)]+)")


def labels_in_build_files(source_dir):
    labels = set()
    for path in build_files(source_dir):
        with open(path, encoding="utf-8") as file:
            text = file.read()
        words = GTEST_CALL.findall(text)
        for value in LABELS_PROPERTY.findall(text):
            words.extend(value.strip('"').split(";"))
        # A variable (the helper's own ${label}) is no label; its callers give the real ones.
        labels.update(w for w in words if w and "${" not in w)
    return labels


def labels_of_build(build_dir, ctest):
    output = subprocess.run(
        [ctest, "--test-dir", build_dir, "--print-labels"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    lines = output.splitlines()
    if "All Labels:" not in lines:
        return set()
    start = lines.index("All Labels:") + 1
    return {line.strip() for line in lines[start:] if line.strip()}


def table_first_cells(guide_lines, header):
    """The first cells of the body rows of the table whose first header cell is `header`."""
    for index, line in enumerate(guide_lines):
        cells = line.strip().strip("|").split("|")
        if line.startswith("|") and cells[0].strip() == header:
            body = []
            for row in guide_lines[index + 2 :]:
                if not row.startswith("|"):
                    break
                body.append(row.strip().strip("|").split("|")[0])
            return body
    return None


def named_in(cells, pattern):
    names = set()
    for cell in cells:
        names.update(re.findall(pattern, cell))
    return names


def report(what, missing, stale, problems):
    problems.extend(f"{what} {name} is missing from the table" for name in sorted(missing))
    problems.extend(f"{what} {name} is in the table but not in the tree" for name in sorted(stale))


def main(argv):
    if len(argv) not in (3, 5):
        print(__doc__, file=sys.stderr)
        return 2
    source_dir, guide = argv[1], argv[2]
    with open(guide, encoding="utf-8") as file:
        guide_lines = file.read().splitlines()

    problems = []
    layout = table_first_cells(guide_lines, "Folder")
    tests = table_first_cells(guide_lines, "Label")
    if layout is None:
        problems.append('no layout table (first column "Folder")')
    if tests is None:
        problems.append('no test table (first column "Label")')

    folders = source_folders(source_dir)
    labels = labels_in_build_files(source_dir)
    if len(argv) == 5:
        labels |= labels_of_build(argv[3], argv[4])
    print("source folders:", " ".join(sorted(folders)))
    print("test labels:", " ".join(sorted(labels)))

    if layout is not None:
        # The table may name folders beside the code's (docs/, packaging/, ...): those must exist.
        listed = named_in(layout, r"`([^`/]+)/`")
        stale = {n for n in listed if not os.path.isdir(os.path.join(source_dir, n))}
        report("folder", folders - listed, stale, problems)
    if tests is not None:
        listed = named_in(tests, r"`([^`]+)`")
        report("label", labels - listed, listed - labels, problems)

    for problem in problems:
        print(f"{guide}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
