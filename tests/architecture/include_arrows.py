#!/usr/bin/env python3
"""Checks that every #include between the project's folders runs along an
allowed arrow (see ARCHITECTURE.md at the root of the repository).

  include_arrows.py ROOT        check the tree at ROOT; exit 1 on a broken arrow
  include_arrows.py --self-test check the checker on small trees it builds

Only quoted includes that name a project folder ("storage/x.h") are arrows;
system headers are judged by one rule: Qt is included only by the desktop
program's folders. tests/, bench/ and fuzz/ may include anything.
"""
import os
import re
import sys
import tempfile

ENGINES = ["ntfs", "fat", "exfat", "ext4"]
BELOW_JOBS = ["deepscan", *ENGINES, "signature", "storage", "disks", "platform"]
DESKTOP_BASE = ["jobs", "storage", "disks", "platform"]

# Folder -> folders it may include (besides itself).
ALLOWED = {
    "platform": [],
    "libexec": ["platform"],
    "storage": ["platform"],
    "disks": ["storage", "platform"],
    "signature": ["storage", "platform"],
    # The file-system engines check a finding's bytes through the signature
    # catalogue.
    **{engine: ["signature", "storage", "platform"] for engine in ENGINES},
    "deepscan": [*ENGINES, "signature", "storage", "platform"],
    "jobs": BELOW_JOBS,
    "cli": ["jobs", *BELOW_JOBS],
    # The desktop program reaches findings through the engine interface and
    # the job logic, never through an engine's own headers.
    "preview": DESKTOP_BASE,
    # The language table and the profile files: the texts of the windows and
    # the settings of the program.
    "language": [],
    "ui": ["preview", "language", *DESKTOP_BASE],
    "app": ["preview", "language", *DESKTOP_BASE],
}

# Single files that may use more than their folder: (file, folder it may include).
FILE_RULES = {
    # The program's entry is the top of the desktop program.
    ("app/main.cpp", "ui"),
}

# Arrows that break the rules today and are being changed; each is a debt,
# not a rule. (file or folder prefix, folder it includes)
KNOWN_BREAKS = [
    # None today.
]

QT_FOLDERS = {"app", "ui", "preview", "skin", "language"}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
QT_HEADER = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]*|Qt[A-Za-z]*/[^>]*)>")


def known_break(path, target):
    return any(path.startswith(prefix) and target == folder for prefix, folder in KNOWN_BREAKS)


def check_tree(root):
    """The broken arrows of the tree at `root`, as 'file:line: message' texts."""
    problems = []
    for folder in sorted(ALLOWED):
        top = os.path.join(root, folder)
        for base, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                full = os.path.join(base, name)
                path = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        problems += check_line(folder, path, number, line)
    return problems


def check_line(folder, path, number, line):
    quoted = QUOTED.match(line)
    if quoted:
        target = quoted.group(1).split("/")[0]
        if "/" not in quoted.group(1) or target == folder or target not in ALLOWED:
            return []
        if target in ALLOWED[folder] or (path, target) in FILE_RULES or known_break(path, target):
            return []
        return [f"{path}:{number}: {folder}/ may not include {target}/ ({quoted.group(1)})"]
    if QT_HEADER.match(line) and folder not in QT_FOLDERS:
        return [f"{path}:{number}: {folder}/ may not include Qt ({line.strip()})"]
    return []


def self_test():
    """Builds small trees, one case each, and checks what the checker says."""
    cases = [
        # (files: path -> text, expected problem fragments; empty: none)
        ({"ntfs/a.cpp": '#include "storage/b.h"\n#include "signature/c.h"\n'}, []),
        ({"storage/b.cpp": '#include "ntfs/a.h"\n'}, ["storage/b.cpp:1: storage/ may not include ntfs/"]),
        ({"signature/c.cpp": '#include "fat/d.h"\n'}, ["signature/c.cpp:1: signature/ may not include fat/"]),
        ({"ui/w.cpp": '#include <QWidget>\n#include "ntfs/a.h"\n'}, ["ui/w.cpp:2: ui/ may not include ntfs/"]),
        ({"jobs/j.cpp": "  #  include <QtCore/QObject>\n"}, ["jobs/j.cpp:1: jobs/ may not include Qt"]),
        ({"deepscan/engine_factory.cpp": '#include "ntfs/a.h"\n#include "deepscan/p.h"\n'}, []),
        ({"storage/engine_factory.cpp": '#include "deepscan/p.h"\n'},
         ["storage/engine_factory.cpp:1: storage/ may not include deepscan/"]),
        ({"disks/t.cpp": '#include "deepscan/engine_factory.h"\n'}, ["disks/t.cpp:1: disks/ may not include deepscan/"]),
        ({"storage/other.cpp": '#include "deepscan/p.h"\n'}, ["storage/other.cpp:1: storage/ may not include deepscan/"]),
        ({"app/main.cpp": '#include "ui/m.h"\n', "app/lang.cpp": '#include "ui/m.h"\n'},
         ["app/lang.cpp:1: app/ may not include ui/"]),
        ({"ui/w.cpp": '#include "language/t.h"\n#include "app/s.h"\n', "language/t.cpp": '#include "ui/w.h"\n'},
         ["language/t.cpp:1: language/ may not include ui/", "ui/w.cpp:2: ui/ may not include app/"]),
        ({"deepscan/p.cpp": '#include "jobs/j.h"\n#include "fat/x.h"\n#include <vector>\n'},
         ["deepscan/p.cpp:1: deepscan/ may not include jobs/"]),
        ({"cli/c.cpp": '#include "jobs/j.h"\n// #include "ui/m.h" is prose\n'}, []),
    ]
    failures = 0
    for files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                    out.write(text)
            got = check_tree(root)
        matched = len(got) == len(expected) and all(e in g for e, g in zip(expected, got))
        if not matched:
            failures += 1
            print(f"self-test: {sorted(files)} gave {got}, expected {expected}")
    if failures:
        return 1
    print(f"self-test: {len(cases)} cases as expected")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check_tree(argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the folder arrows (ARCHITECTURE.md)")
        return 1
    print("every include follows the folder arrows")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
