#!/usr/bin/python3
"""Writes THIRD-PARTY-NOTICES.txt of a Windows build tree, and third-party.json beside it.

    third-party.py --notices FILE --json FILE --arch x86|x64
                   [--shipped RELATIVE=PATH]... [--static PATH]... [--compiled HEADER]...

--shipped names a file that the install tree holds as the toolchain gives it (RELATIVE,
the installed path, e.g. bin/libstdc++-6.dll; PATH, the file it is installed from);
--static a file of the toolchain that is linked into our own binaries (the MinGW-w64
start-up code and libraries, GCC's libgcc); --compiled a header of each package whose
headers are compiled into them (libstdc++'s, MinGW-w64's, the compiler's). Each file is looked up in the Debian package
database (dpkg -S): the notices give, per package, its version, our files that hold it,
its licence as an SPDX expression, and the package's copyright file as Debian ships it,
followed by every licence text of /usr/share/common-licenses that those files refer to.
The same facts go into the JSON file, which scripts/release.sh reads for the release's
SPDX document (packaging/spdx.py).

The output depends only on its arguments and on the installed packages (the build runs
this again whenever the package database changes), so two builds on one machine write
the same bytes.
"""
from __future__ import annotations

import argparse
import fnmatch
import json
import os
import re
import subprocess
import sys
from pathlib import Path

# The licence of each component, as an SPDX expression, by the name of its file (read
# from the packages' copyright files: GCC's runtime library exception; winpthreads is
# expat with a BSD-3-clause header; MinGW-w64's CRT is under the ZPL 2.1).
LICENCES = [
    ("libstdc++-6.dll", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    ("libgcc_s_*.dll", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    ("libgcc*.a", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    ("crtbegin.o", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    ("crtend.o", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    ("libwinpthread*", "MIT AND BSD-3-Clause"),
    ("libpthread.a", "MIT AND BSD-3-Clause"),
    ("*crt2.o", "ZPL-2.1"),
    ("libmingw*.a", "ZPL-2.1"),
    ("libmoldname.a", "ZPL-2.1"),
    ("libmsvcrt.a", "ZPL-2.1"),
]
# Headers compiled into our binaries, by their package: libstdc++'s (the runtime library
# exception), MinGW-w64's (ZPL 2.1) and the compiler's own (Apache 2.0 with the LLVM
# exception).
HEADER_LICENCES = [
    ("g++-mingw-w64-*", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    ("mingw-w64-common", "ZPL-2.1"),
    ("libclang-common-*-dev", "Apache-2.0 WITH LLVM-exception"),
]
# What each Debian source package is, in the notices' headings.
TITLES = {
    "gcc-mingw-w64": "GCC runtime library (libstdc++, libgcc), MinGW-w64 build",
    "mingw-w64": "MinGW-w64 runtime (CRT start-up code and libraries, winpthreads, headers)",
    "llvm-toolchain-19": "Clang's own headers (intrinsics, vadefs.h)",
}
COMMON_LICENSES = "/usr/share/common-licenses/"


class NoticeError(Exception):
    pass


def licence_of(name: str, package: str | None) -> str:
    for pattern, licence in HEADER_LICENCES if package else LICENCES:
        if fnmatch.fnmatch(package or name, pattern):
            return licence
    raise NoticeError(f"{name}: no licence is known for this file (packaging/third-party.py, "
                      "LICENCES): read its package's copyright file and add it")


def dpkg_owner(path: str) -> str:
    """The binary package that installed `path` (dpkg -S, which needs the path that the
    package lists: the file's real path)."""
    real = os.path.realpath(path)
    result = subprocess.run(["dpkg", "-S", real], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise NoticeError(f"{path}: no Debian package holds {real}: {result.stderr.strip()}")
    owners = {line.split(":", 1)[0].strip() for line in result.stdout.splitlines()
              if line.endswith(": " + real)}
    if len(owners) != 1:
        raise NoticeError(f"{real}: held by {sorted(owners) or 'no package'}, expected one")
    return owners.pop()


def package_facts(package: str) -> dict:
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${source:Package}", package],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        raise NoticeError(f"dpkg-query {package}: {out.stderr.strip()}")
    version, source = out.stdout.split("\t")
    copyright_file = Path("/usr/share/doc") / package / "copyright"
    if not copyright_file.is_file():
        raise NoticeError(f"{package}: {copyright_file} is missing")
    return {"package": package, "version": version, "source": source,
            "copyright": str(copyright_file)}


def build(args) -> None:
    files = [(relative, path, "shipped") for relative, path in
             (item.split("=", 1) for item in args.shipped)]
    files += [(Path(path).name, path, "static") for path in args.static]
    files += [(path, path, "compiled") for path in args.compiled]
    packages: dict = {}
    for relative, path, kind in files:
        if not Path(path).is_file():
            raise NoticeError(f"{path} is missing")
        package = dpkg_owner(path)
        entry = packages.setdefault(package, package_facts(package) | {
            "shipped": [], "static": [], "compiled": [], "licences": [], "file_licences": {}})
        entry[kind].append(relative)
        licence = licence_of(Path(relative).name, package if kind == "compiled" else None)
        entry["file_licences"][relative] = licence
        if licence not in entry["licences"]:
            entry["licences"].append(licence)
    components = []
    for package in sorted(packages):
        entry = packages[package]
        entry["shipped"].sort()
        entry["static"].sort()
        entry["compiled"].sort()
        entry["licence"] = " AND ".join(f"({l})" if " " in l and len(entry["licences"]) > 1
                                        else l for l in sorted(entry["licences"]))
        del entry["licences"]
        components.append(entry)

    text = [f"Third-party components of Orvane ({args.arch})",
            "",
            "Orvane's own files are under the Apache License 2.0 (LICENSE). The files below come",
            "from the Debian 12 packages they were built with: shipped beside the library as",
            "the package gives them (their debug information stripped), or linked into",
            "Orvane.dll and kvdump.exe. For each package: its version, the files, the licence",
            "as an SPDX expression, and the package's copyright file as Debian ships it. The",
            "licence texts those copyright files refer to follow at the end.",
            ""]
    referenced: dict = {}  # real path -> the names the copyright files use
    printed: dict = {}  # copyright text -> the section that holds it
    for number, entry in enumerate(components, 1):
        copyright_text = Path(entry["copyright"]).read_text(encoding="utf-8")
        heading = f"{number}. {TITLES.get(entry['source'], entry['source'])}"
        text += ["", "=" * 78, heading, "=" * 78, "",
                 f"Debian package: {entry['package']} {entry['version']}"
                 f" (source package {entry['source']})"]
        if entry["shipped"]:
            text.append(f"Shipped files:  {', '.join(entry['shipped'])}")
        if entry["static"]:
            text.append(f"Linked into Orvane.dll and kvdump.exe from: {', '.join(entry['static'])}")
        if entry["compiled"]:
            text.append(f"Headers compiled into Orvane.dll and kvdump.exe, such as: "
                        f"{', '.join(entry['compiled'])}")
        text += [f"Licence:        {entry['licence']}", ""]
        if copyright_text in printed:
            text.append(f"--- {entry['copyright']}: the same text as in section {printed[copyright_text]}")
            continue
        printed[copyright_text] = number
        text += [f"--- {entry['copyright']}", "", copyright_text.rstrip("\n"), ""]
        for name in re.findall(re.escape(COMMON_LICENSES) + r"([A-Za-z0-9.+_-]*[A-Za-z0-9+])",
                               copyright_text):
            path = Path(COMMON_LICENSES + name)
            if path.is_file():
                referenced.setdefault(os.path.realpath(path), set()).add(str(path))
    for real in sorted(referenced):
        names = ", ".join(sorted(referenced[real]))
        text += ["", "=" * 78, f"Licence text: {real} (referred to as {names})", "=" * 78, "",
                 Path(real).read_text(encoding="utf-8").rstrip("\n"), ""]
    notices = Path(args.notices)
    notices.parent.mkdir(parents=True, exist_ok=True)
    notices.write_text("\n".join(text) + "\n", encoding="utf-8")
    Path(args.json).write_text(json.dumps({"arch": args.arch, "components": components},
                                          indent=2, sort_keys=True) + "\n", encoding="utf-8")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--notices", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("--arch", required=True, choices=["x86", "x64"])
    parser.add_argument("--shipped", action="append", default=[], metavar="RELATIVE=PATH")
    parser.add_argument("--static", action="append", default=[], metavar="PATH")
    parser.add_argument("--compiled", action="append", default=[], metavar="HEADER")
    args = parser.parse_args()
    try:
        build(args)
    except NoticeError as error:
        print(f"third-party.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
