#!/usr/bin/env python3
"""Writes the PDBs of Windows images into a zip file in the layout of a symbol store:

    <pdb name>/<GUID><age>/<pdb name>        e.g. Orvane.pdb/D72621E25D998635.../Orvane.pdb

where GUID and age are those that the image's CodeView (RSDS) debug entry names: 32
hexadecimal digits of the GUID (its first three fields as numbers, then its bytes) and
the age in hexadecimal, as Visual Studio, WinDbg and symstore look them up. Unzipped, the
folder can be put on _NT_SYMBOL_PATH.

    symbol-store.py --pdbutil llvm-pdbutil-19 OUT.zip IMAGE...

Each image's PDB is the file its debug entry names, beside the image. The image and its
PDB must agree (the PDB's own GUID and age, read with llvm-pdbutil); an image without a
CodeView entry, or two different PDBs under one key, are refused. Images that share a PDB
(the same build packed twice) give one entry. The archive has fixed times and order:
the same PDBs give the same bytes.
"""
import argparse
import re
import subprocess
import sys
import uuid
import zipfile
from pathlib import Path

import pefile


class StoreError(Exception):
    pass


def codeview_entry(image: Path) -> tuple[str, str]:
    """The symbol-store key and the PDB file name that the image's debug directory names."""
    pe = pefile.PE(str(image), fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
    for debug in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        entry = debug.entry
        if entry is None or getattr(entry, "CvSignature", b"") != b"RSDS":
            continue
        # The GUID's 16 bytes follow the signature; stored as Windows stores a GUID.
        start = entry.get_file_offset() + 4
        guid = uuid.UUID(bytes_le=pe.__data__[start:start + 16])
        key = guid.hex.upper() + "%X" % entry.Age
        name = entry.PdbFileName.rstrip(b"\0").decode("ascii")
        if "/" in name or "\\" in name:
            raise StoreError(f"{image}: the debug entry names {name!r} with a folder")
        return key, name
    raise StoreError(f"{image}: no CodeView (RSDS) debug entry")


def pdb_key(pdbutil: str, pdb: Path) -> str:
    """The key of the PDB itself (its GUID and age)."""
    summary = subprocess.run([pdbutil, "dump", "--summary", str(pdb)], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    guid = re.search(r"GUID: \{([0-9A-F-]+)\}", summary)
    age = re.search(r"Age: (\d+)", summary)
    if not guid or not age:
        raise StoreError(f"{pdb}: {pdbutil} shows no GUID and age")
    return guid.group(1).replace("-", "") + "%X" % int(age.group(1))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pdbutil", required=True, help="llvm-pdbutil of the toolchain")
    parser.add_argument("out", type=Path)
    parser.add_argument("images", type=Path, nargs="+")
    args = parser.parse_args()
    entries: dict[str, Path] = {}
    try:
        for image in args.images:
            key, name = codeview_entry(image)
            pdb = image.parent / name
            if not pdb.is_file():
                raise StoreError(f"{image}: {name} is not beside it")
            if pdb_key(args.pdbutil, pdb) != key:
                raise StoreError(f"{image} names {name} {key}, but {pdb} is another build")
            member = f"{name}/{key}/{name}"
            if member in entries and entries[member].read_bytes() != pdb.read_bytes():
                raise StoreError(f"{member}: two different files ({entries[member]}, {pdb})")
            entries[member] = pdb
    except StoreError as error:
        print(f"symbol-store.py: {error}", file=sys.stderr)
        return 1
    with zipfile.ZipFile(args.out, "w") as out:
        for member in sorted(entries):
            info = zipfile.ZipInfo(member, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(info, entries[member].read_bytes(), compresslevel=9)
    for member in sorted(entries):
        print(member)
    return 0


if __name__ == "__main__":
    sys.exit(main())
