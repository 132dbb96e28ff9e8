"""THIRD-PARTY-NOTICES.txt covers everything of others that the install tree ships or that
is compiled into our binaries, and nothing is shipped that it does not name.

    notices_test.py <build tree> <install tree (the package's stage)>

- Every header that the objects of bin/Orvane.dll and bin/kvdump.exe were compiled with
  (the build's dependency log, ninja -t deps), outside the source and build trees, belongs
  to a Debian package that the notices name; the objects and static libraries that those
  binaries link from the build tree are made from our sources (no GoogleTest, no other
  library compiled in on the way).
- Every DLL of the install tree's bin/ other than Orvane.dll is a shipped file of the
  notices, and every shipped file of the notices is installed.
- The notices hold each named package's copyright file as the machine has it now, and the
  installed THIRD-PARTY-NOTICES.txt and LICENSE are the tree's and the source's.
"""
import json
import os
import subprocess
import sys
from pathlib import Path

tree, stage = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
source = Path(__file__).resolve().parent.parent.parent
failures = []


def check(ok, what, details=()):
    print(("PASS " if ok else "FAIL ") + what)
    for line in list(details)[:10]:
        print("     " + line)
    if not ok:
        failures.append(what)


def ninja(*args):
    return subprocess.run(["ninja", "-C", str(tree), *args], check=True, text=True,
                          stdout=subprocess.PIPE).stdout


def inputs(target):
    """The explicit and implicit inputs of the edge that builds `target`."""
    text = ninja("-t", "query", target)
    lines = text.split("input:", 1)[1].split("outputs:", 1)[0].splitlines()[1:]
    return [line.strip().lstrip("| ").strip() for line in lines
            if line.strip() and not line.strip().startswith("||")]


facts = json.loads((tree / "third-party.json").read_text())
named = {c["package"] for c in facts["components"]}

objects, libraries, seen = [], set(), set()
pending = ["bin/Orvane.dll", "bin/kvdump.exe"]
while pending:
    target = pending.pop()
    for item in inputs(target):
        if item in seen:
            continue
        seen.add(item)
        if item.endswith((".obj", ".o")):
            objects.append(item)
        elif item.endswith(".a"):
            libraries.add(item)
            pending.append(item)
check(objects, f"{len(objects)} objects compiled into bin/Orvane.dll and bin/kvdump.exe")


def ours(path: str) -> bool:
    real = os.path.realpath(tree / path)
    return real.startswith((str(source) + "/", str(tree) + "/"))


# Every object and library linked in is made from the source tree (or from files the
# build generates): nothing compiled from the system's sources (GoogleTest's, say).
foreign = sorted(f"{item} from {src}" for item in objects + sorted(libraries)
                 for src in inputs(item) if not ours(src))
check(not foreign, f"the objects and the {len(libraries)} static libraries of the build tree "
      f"they link ({sorted(libraries)}) are made from our sources", foreign)

headers = set()
for line in ninja("-t", "deps", *objects).splitlines():
    path = line.strip()
    if line.startswith("    ") and path.startswith("/"):
        real = os.path.realpath(path)
        if not real.startswith((str(source) + "/", str(tree) + "/")):
            headers.add(real)
owners = {}
if headers:
    out = subprocess.run(["dpkg", "-S", *sorted(headers)], text=True, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE).stdout
    for line in out.splitlines():
        package, _, path = line.partition(": ")
        for name in package.split(", "):
            owners.setdefault(name.split(":")[0], []).append(path)
unowned = sorted(headers - {p for paths in owners.values() for p in paths})
check(not unowned, f"{len(headers)} system headers, each from a Debian package"
      + (f"; of none: {unowned[:5]}" if unowned else ""))
for package in sorted(owners):
    check(package in named, f"headers of {package} ({len(owners[package])}, e.g. "
          f"{owners[package][0]}) are compiled in: the notices name "
          f"{'it' if package in named else 'it not'}")

shipped = {f for c in facts["components"] for f in c["shipped"]}
installed = {p.relative_to(stage).as_posix() for p in (stage / "bin").glob("*.dll")}
others = installed - {"bin/Orvane.dll"}
check(others == shipped, f"the install tree's DLLs of others {sorted(others)} are the "
      f"notices' shipped files {sorted(shipped)}")

notices = (tree / "THIRD-PARTY-NOTICES.txt").read_text(encoding="utf-8")
for component in facts["components"]:
    text = Path(component["copyright"]).read_text(encoding="utf-8").rstrip("\n")
    version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", component["package"]],
                             text=True, stdout=subprocess.PIPE).stdout
    check(text in notices and version == component["version"] and
          f"Debian package: {component['package']} {version} " in notices,
          f"the notices hold {component['copyright']} and {component['package']} {version}")
doc = stage / "share/doc/Orvane"
check((doc / "THIRD-PARTY-NOTICES.txt").is_file() and
      (doc / "THIRD-PARTY-NOTICES.txt").read_text(encoding="utf-8") == notices,
      "share/doc/Orvane/THIRD-PARTY-NOTICES.txt is installed, as the build wrote it")
check((doc / "LICENSE").is_file() and
      (doc / "LICENSE").read_bytes() == (source / "LICENSE").read_bytes() and
      b"Copyright 2026 The Orvane authors" in (doc / "LICENSE").read_bytes() and
      b"Apache License" in (doc / "LICENSE").read_bytes(),
      "share/doc/Orvane/LICENSE is installed: the Apache License 2.0, The Orvane authors")
print(f"== {len(failures)} checks failed" if failures else "== all checks passed")
sys.exit(1 if failures else 0)
