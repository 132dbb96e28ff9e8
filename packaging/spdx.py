#!/usr/bin/python3
"""Writes the SPDX 2.3 document (JSON) of a release folder: Orvane-<version>.spdx.json.

    spdx.py --release DIR --version V --created EPOCH --work DIR --tree TREE=VERSION...

Every file that the release ships: each package (.msi, unpacked with msiextract) and
archive (.zip) of DIR is an SPDX package with its checksums, and every file inside it an
SPDX file with its SHA-1 and SHA-256, its origin and its licence. A file is ours
(Apache-2.0, of the Orvane release its package carries) unless the trees' third-party.json
(packaging/third-party.py) names it as a file shipped from a Debian package: then it is
that package's, at the version the build had, under the licence the notices give. Our PE
files are related to the Debian packages linked or compiled into them (STATIC_LINK).

Deterministic: the creation time is EPOCH (SOURCE_DATE_EPOCH or the commit's time), the
document's namespace is made of the version and the hash of the files it lists, and
everything is in sorted order. SHA256SUMS and the document itself are not listed (the
sums cover the document).
"""
from __future__ import annotations

import argparse
import hashlib
import json
import re
import struct
import subprocess
import sys
import zipfile
from datetime import datetime, timezone
from pathlib import Path

OWN_LICENCE = "Apache-2.0"
OWN_COPYRIGHT = "Copyright 2026 The Orvane authors"
OWN_PE_FILES = ("Orvane.dll", "kvdump.exe")


def digests(data: bytes) -> dict:
    return {"SHA1": hashlib.sha1(data).hexdigest(), "SHA256": hashlib.sha256(data).hexdigest()}


def pe_arch(data: bytes) -> str | None:
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    (offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    (machine,) = struct.unpack_from("<H", data, offset + 4)
    return {0x14C: "x86", 0x8664: "x64"}.get(machine)


def spdx_id(text: str) -> str:
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)


def checksums(values: dict) -> list:
    return [{"algorithm": name, "checksumValue": value} for name, value in sorted(values.items())]


def members(artifact: Path, work: Path) -> list:
    """(path inside, bytes) of every file of a package or archive."""
    if artifact.suffix == ".zip":
        with zipfile.ZipFile(artifact) as archive:
            return sorted((info.filename, archive.read(info)) for info in archive.infolist()
                          if not info.is_dir())
    if artifact.suffix == ".msi":
        target = work / artifact.name
        target.mkdir(parents=True)
        subprocess.run(["msiextract", "-C", str(target), str(artifact)], check=True,
                       stdout=subprocess.DEVNULL)
        return sorted((p.relative_to(target).as_posix(), p.read_bytes())
                      for p in target.rglob("*") if p.is_file())
    raise SystemExit(f"spdx.py: {artifact.name}: neither a package (.msi) nor an archive (.zip)")


def build(args) -> dict:
    release, work = Path(args.release), Path(args.work)
    # The Debian packages whose files the trees ship, by architecture and file name.
    debian, shipped, linked = {}, {}, {}
    own_pdbs = {}  # SHA-256 of a tree's PDB -> the tree's version
    for given in args.tree:
        tree, _, tree_version = given.rpartition("=")
        for pdb in (Path(tree) / "bin").glob("*.pdb"):
            own_pdbs[hashlib.sha256(pdb.read_bytes()).hexdigest()] = tree_version
        facts = json.loads((Path(tree) / "third-party.json").read_text())
        for c in facts["components"]:
            ref = spdx_id(f"Package-deb-{c['package']}-{c['version']}")
            debian[ref] = c
            for relative in c["shipped"]:
                shipped[(facts["arch"], Path(relative).name)] = (ref, c["file_licences"][relative])
            if c["static"] or c["compiled"]:
                linked.setdefault(facts["arch"], set()).add(ref)

    packages, files, relationships, own_versions = [], [], [], set()
    artifacts = sorted(p for p in release.iterdir() if p.is_file() and
                       p.name != "SHA256SUMS" and not p.name.endswith(".spdx.json") and
                       not p.name.startswith("."))
    for artifact in artifacts:
        data = artifact.read_bytes()
        match = re.match(r"Orvane-(\d+(?:\.\d+){3})-", artifact.name)
        version = match.group(1) if match else args.version
        own_versions.add(version)
        ref = spdx_id(f"Package-{artifact.name}")
        contained = []
        for inside, content in members(artifact, work):
            name = f"./{artifact.name}/{inside}"
            file_ref = spdx_id(f"File-{artifact.name}-{hashlib.sha1(inside.encode()).hexdigest()[:12]}-{Path(inside).name}")
            arch = pe_arch(content)
            origin = shipped.get((arch, Path(inside).name)) if arch else None
            sums = digests(content)
            entry = {"SPDXID": file_ref, "fileName": name, "checksums": checksums(sums),
                     "copyrightText": "NOASSERTION"}
            if origin:
                deb_ref, licence = origin
                c = debian[deb_ref]
                entry |= {"licenseConcluded": licence, "licenseInfoInFiles": ["NOASSERTION"],
                          "comment": f"origin: Debian package {c['package']} {c['version']} "
                                     f"(source {c['source']}), debug information stripped; "
                                     f"version {c['version']}"}
                relationships.append((file_ref, "GENERATED_FROM", deb_ref))
            else:
                # The PDBs of the debug archive belong to the release of their build.
                file_version = own_pdbs.get(sums["SHA256"], version)
                own_versions.add(file_version)
                own_ref = spdx_id(f"Package-Orvane-{file_version}")
                entry |= {"licenseConcluded": OWN_LICENCE, "licenseInfoInFiles": ["NOASSERTION"],
                          "copyrightText": OWN_COPYRIGHT,
                          "comment": f"origin: Orvane source, release {file_version}; "
                                     f"version {file_version}"}
                if Path(inside).name == "THIRD-PARTY-NOTICES.txt":
                    # Written by the build from Debian's copyright files: their texts.
                    entry |= {"licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION",
                              "comment": f"origin: Orvane build {file_version}, the copyright "
                                         "files of the Debian packages listed in it; version "
                                         f"{file_version}"}
                relationships.append((file_ref, "GENERATED_FROM", own_ref))
                if Path(inside).name in OWN_PE_FILES and arch:
                    relationships += [(file_ref, "STATIC_LINK", r)
                                      for r in sorted(linked.get(arch, ()))]
            files.append(entry)
            contained.append((file_ref, sums["SHA1"]))
            relationships.append((ref, "CONTAINS", file_ref))
        code = hashlib.sha1("".join(sorted(s for _, s in contained)).encode()).hexdigest()
        packages.append({
            "SPDXID": ref, "name": artifact.name, "packageFileName": artifact.name,
            "versionInfo": version, "supplier": "Organization: The Orvane authors",
            "downloadLocation": "NOASSERTION", "filesAnalyzed": True,
            "packageVerificationCode": {"packageVerificationCodeValue": code},
            "checksums": checksums(digests(data)),
            "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "hasFiles": [r for r, _ in contained],
            "primaryPackagePurpose": "INSTALL" if artifact.suffix == ".msi" else "ARCHIVE"})
        relationships.append(("SPDXRef-DOCUMENT", "DESCRIBES", ref))
    for version in sorted(own_versions):
        packages.append({
            "SPDXID": spdx_id(f"Package-Orvane-{version}"), "name": "Orvane",
            "versionInfo": version, "supplier": "Organization: The Orvane authors",
            "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
            "licenseConcluded": OWN_LICENCE, "licenseDeclared": OWN_LICENCE,
            "copyrightText": OWN_COPYRIGHT, "primaryPackagePurpose": "LIBRARY",
            "comment": "Orvane's own source"})
    for ref in sorted(debian):
        c = debian[ref]
        packages.append({
            "SPDXID": ref, "name": c["package"], "versionInfo": c["version"],
            "supplier": "Organization: Debian", "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False, "licenseConcluded": c["licence"],
            "licenseDeclared": c["licence"], "copyrightText": "NOASSERTION",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": f"pkg:deb/debian/{c['package']}@{c['version']}"}],
            "comment": f"Debian 12 package (source package {c['source']}); its copyright file "
                       "is in THIRD-PARTY-NOTICES.txt"})

    content = hashlib.sha256("\n".join(f"{f['fileName']} {f['checksums'][1]['checksumValue']}"
                                       for f in files).encode()).hexdigest()
    created = datetime.fromtimestamp(int(args.created), timezone.utc)
    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"Orvane-{args.version}",
        "documentNamespace": f"urn:orvane:spdx:Orvane-{args.version}:{content}",
        "creationInfo": {"created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
                         "creators": ["Organization: The Orvane authors",
                                      "Tool: packaging/spdx.py"]},
        "packages": packages,
        "files": files,
        "relationships": [{"spdxElementId": a, "relationshipType": t, "relatedSpdxElement": b}
                          for a, t, b in relationships],
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--release", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--created", required=True, help="seconds since 1970 (UTC)")
    parser.add_argument("--work", required=True, help="an empty folder to unpack into")
    parser.add_argument("--tree", action="append", required=True, metavar="TREE=VERSION",
                        help="a build tree of the release and the version of its library")
    args = parser.parse_args()
    document = build(args)
    out = Path(args.release) / f"Orvane-{args.version}.spdx.json"
    out.write_text(json.dumps(document, indent=2, sort_keys=True) + "\n", encoding="utf-8")
    print(f"{out.name}: {len(document['files'])} files in {len(document['packages'])} packages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
