#!/usr/bin/env python3
"""Fails when a source file includes a folder its layer may not include.

The rules are read from the layer table in ARCHITECTURE.md, so the document
and the build cannot drift apart: each row names a folder and what it may
include ("everything below", folders such as `runtime/`, or single headers
such as `runtime/png_encoder.h`). Window-system headers (xcb, wayland) are
allowed in platform/ only.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
rows = []
for line in (root / "ARCHITECTURE.md").read_text(encoding="utf-8").splitlines():
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if len(cells) == 4 and re.fullmatch(r"`\w+/`", cells[0]):
        rows.append((cells[0].strip("`/"), cells[3]))
if not rows:
    sys.exit("ARCHITECTURE.md has no layer table")

folders = [name for name, _ in rows]
allowed = {}
for i, (name, cell) in enumerate(rows):
    entries = {name}
    if "everything below" in cell:
        entries.update(folders[i + 1:])
    for ref in re.findall(r"`([\w./]+)`", cell):
        entries.add(ref.rstrip("/"))
    allowed[name] = entries

include = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
window_system = ("xcb/", "wayland-", "X11/")
faults = []
for folder in folders:
    for path in sorted((root / folder).rglob("*")):
        if path.suffix not in (".cpp", ".h", ".c"):
            continue
        for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = include.match(text)
            if not m:
                continue
            target = m.group(1)
            where = f"{path.relative_to(root)}:{number}: {target}"
            if target.startswith(window_system) and folder != "platform":
                faults.append(f"{where} (window-system headers belong in platform/)")
            top = target.split("/")[0]
            if "/" in target and top in folders and top not in allowed[folder] \
                    and target not in allowed[folder]:
                faults.append(f"{where} ({folder}/ may include {sorted(allowed[folder])})")
for fault in faults:
    print(fault)
print(f"{len(faults)} include(s) against the layer table")
sys.exit(1 if faults else 0)
