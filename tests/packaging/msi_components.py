#!/usr/bin/env python3
"""Windows Installer's component rule across the packages given: wherever two components
share a component code, in one package or in two, they install the same things at the
same place (folder, key file, file names, folders created, registry rows).

    msi_components.py PACKAGE.msi...

Windows Installer counts the products that installed a component by its code; a code
shared by components of different contents lets the removal of one product take what
another one still uses. Prints PASS or FAIL per check; exit code 1 when any failed.
"""
from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path


def table(package: Path, name: str) -> list:
    """The rows of a table as msiinfo exports it (text in the database's code page, read
    byte for byte)."""
    out = subprocess.run(["msiinfo", "export", str(package), name], check=True,
                         stdout=subprocess.PIPE).stdout.decode("latin-1")
    lines = out.replace("\r", "").split("\n")[3:]
    return [line.split("\t") for line in lines if line]


def components(package: Path) -> dict:
    """Component code -> (component, its contents) for every component of the package."""
    directories = {row[0]: (row[1], row[2]) for row in table(package, "Directory")}

    def path(directory: str) -> str:
        parent, default = directories[directory]
        name = default.split(":")[0].split("|")[-1]  # target name of "[short|]long"
        if not parent:
            return ""
        above = path(parent)
        if not above:  # a system folder below the root: known by its name
            return directory
        return above if name == "." else f"{above}/{name}"

    files = {row[0]: row for row in table(package, "File")}
    registry = {row[0]: row for row in table(package, "Registry")}

    def key_path_of(key: str):  # a file by its name, a registry value by its place
        if key in files:
            return ("file", files[key][2].split("|")[-1])
        if key in registry:
            return ("registry",) + tuple(registry[key][1:4])
        return ("folder", key)

    contents: dict = {}
    for component, code, directory, attributes, _, key_path in table(package, "Component"):
        contents[component] = {"code": code, "folder": path(directory),
                               "64-bit": int(attributes) & 0x100 != 0,
                               "key path": key_path_of(key_path),
                               "files": [], "folders": [], "registry": []}
    for row in files.values():
        contents[row[1]]["files"].append(row[2].split("|")[-1])
    for directory, component in table(package, "CreateFolder"):
        contents[component]["folders"].append(path(directory))

    def file_reference(match: re.Match) -> str:  # [#file] is the installed file's path
        row = files[match.group(1)]
        return f"[#{contents[row[1]]['folder']}/{row[2].split('|')[-1]}]"

    for _, root, key, name, value, component in registry.values():
        contents[component]["registry"].append(
            (root, key, name, re.sub(r"\[#([^\]]+)\]", file_reference, value)))
    result = {}
    for component, described in contents.items():
        for kind in ("files", "folders", "registry"):
            described[kind].sort()
        code = described.pop("code")
        if code in result:
            raise SystemExit(f"{package}: component code {code} used twice")
        result[code] = (component, described)
    return result


def main() -> int:
    packages = [Path(p) for p in sys.argv[1:]]
    failures = 0
    seen: dict = {}  # code -> (package, component, contents)
    shared = set()  # codes found in more than one package
    for package in packages:
        found = components(package)
        rows = len(table(package, "Component"))
        if not found or len(found) != rows:
            print(f"FAIL {package.name}: {len(found)} components read of {rows}")
            failures += 1
            continue
        print(f"PASS {package.name}: {len(found)} components read")
        for code, (component, described) in found.items():
            if code not in seen:
                seen[code] = (package, component, described)
                continue
            shared.add(code)
            other_package, other_component, other = seen[code]
            if described != other:
                failures += 1
                print(f"FAIL {code}: {other_package.name} {other_component} and {package.name}"
                      f" {component} differ:")
                for kind in other:
                    if other[kind] == described[kind]:
                        continue
                    if isinstance(other[kind], list):
                        only = [x for x in other[kind] if x not in described[kind]]
                        print(f"  {kind} only in {other_package.name}: {only!r}")
                        only = [x for x in described[kind] if x not in other[kind]]
                        print(f"  {kind} only in {package.name}: {only!r}")
                    else:
                        print(f"  {kind}: {other[kind]!r} against {described[kind]!r}")
    if failures == 0:
        print(f"PASS the {len(shared)} component codes found in more than one package have the same"
              " contents in each")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
