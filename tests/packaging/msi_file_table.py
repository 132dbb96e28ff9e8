#!/usr/bin/env python3
"""A package's File table against the files in its cabinet, extracted with msiextract:
every row's size is its file's, a versioned file's row carries the version and language of
its version resource and has no hash, an unversioned file's hash (MsiFileHash) is the
MD5 of its bytes. Windows Installer decides with these whether an installed file is to be
replaced or repaired, so they must describe the bytes that were packed (after signing).

    msi_file_table.py PACKAGE.msi EXTRACTED_FOLDER

Prints one line per mismatch and a count last; exit code 1 when any row does not match.
"""
from __future__ import annotations

import hashlib
import struct
import subprocess
import sys
from pathlib import Path

import pefile  # python3-pefile


def table(package: Path, name: str) -> list:
    out = subprocess.run(["msiinfo", "export", str(package), name], check=True,
                         stdout=subprocess.PIPE).stdout.decode("latin-1")
    return [line.split("\t") for line in out.replace("\r", "").split("\n")[3:] if line]


def version_of(path: Path) -> tuple | None:
    """(version, language) of a PE file's version resource, or None."""
    if path.read_bytes()[:2] != b"MZ":
        return None
    image = pefile.PE(str(path), fast_load=True)
    image.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    fixed = getattr(image, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return None
    ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
    language = ""
    for block in [block for info in getattr(image, "FileInfo", []) for block in info]:
        if block.Key == b"VarFileInfo":
            for var in block.Var:
                if b"Translation" in var.entry:
                    language = str(int(var.entry[b"Translation"].split()[0], 16))
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}", language


def main() -> int:
    package, extracted = Path(sys.argv[1]), Path(sys.argv[2])
    rows = table(package, "File")
    hashes = {row[0]: row[2:6] for row in table(package, "MsiFileHash")}
    # msiextract lists the files in the order of the File table, one path each.
    listed = subprocess.run(["msiextract", "-l", str(package)], check=True,
                            stdout=subprocess.PIPE, text=True).stdout.splitlines()
    problems = []
    if len(listed) != len(rows) or len(set(listed)) != len(listed):
        print(f"msiextract lists {len(listed)} paths ({len(set(listed))} different) "
              f"for {len(rows)} files")
        return 1
    for row, relative in zip(rows, listed):
        key, name, size, version, language = row[0], row[2].split("|")[-1], row[3], row[4], row[5]
        path = extracted / relative
        if path.name != name:
            problems.append(f"{key}: listed as {relative}, named {name}")
            continue
        data = path.read_bytes()
        if int(size) != len(data):
            problems.append(f"{relative}: FileSize {size}, the file has {len(data)} bytes")
        found = version_of(path)
        if found:
            if (version, language) != found:
                problems.append(f"{relative}: version {version!r} language {language!r} in "
                                f"the table, {found} in the file")
            if key in hashes:
                problems.append(f"{relative}: a versioned file with a hash")
        else:
            if version:
                problems.append(f"{relative}: version {version!r} for an unversioned file")
            expected = [str(part) for part in struct.unpack("<4i", hashlib.md5(data).digest())]
            if hashes.get(key) != expected:
                problems.append(f"{relative}: hash {hashes.get(key)}, the file's is {expected}")
    for problem in problems:
        print(problem)
    print(f"{len(rows)} files, {len(problems)} mismatches")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
