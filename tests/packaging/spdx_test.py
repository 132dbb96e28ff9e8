"""The release's SPDX document against the release's files, read again here:

- the required fields of an SPDX 2.3 document (spdxVersion, dataLicense CC0-1.0, SPDXID,
  name, documentNamespace, creationInfo with created and creators, packages, files,
  relationships), unique SPDXIDs, relationships between elements that exist;
- every top-level file of the release (but SHA256SUMS and the document) is a package with
  its SHA-256, and every file inside each package (msiextract) and archive is listed with
  its SHA-256 and SHA-1, in that package, and nothing else is listed;
- every file has a licence whose identifiers SPDX knows (Debian's node-spdx-license-ids
  and node-spdx-exceptions) and an origin package with a version: the C++ runtime DLLs a
  Debian package at the version installed now (dpkg-query), everything else Orvane at the
  release of its package;
- SHA256SUMS covers the document.

    spdx_test.py <release folder>
"""
import hashlib
import json
import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

release = Path(sys.argv[1])
failures = []


def check(ok, what, details=()):
    print(("PASS " if ok else "FAIL ") + what)
    for line in list(details)[:15]:
        print("     " + str(line))
    if not ok:
        failures.append(what)


documents = sorted(release.glob("Orvane-*.spdx.json"))
check(len(documents) == 1, f"one SPDX document: {[d.name for d in documents]}")
if len(documents) != 1:
    sys.exit(1)
document = json.loads(documents[0].read_text(encoding="utf-8"))
version = re.match(r"Orvane-(.*)\.spdx\.json$", documents[0].name).group(1)

info = document.get("creationInfo", {})
required = {
    "spdxVersion is SPDX-2.3": document.get("spdxVersion") == "SPDX-2.3",
    "dataLicense is CC0-1.0": document.get("dataLicense") == "CC0-1.0",
    "SPDXID is SPDXRef-DOCUMENT": document.get("SPDXID") == "SPDXRef-DOCUMENT",
    "name": bool(document.get("name")),
    "documentNamespace is a URI without #":
        bool(re.match(r"^[a-z][a-z0-9+.-]*:[^#\s]+$", document.get("documentNamespace", ""))),
    "creationInfo.created": bool(re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$",
                                          info.get("created", ""))),
    "creationInfo.creators": bool(info.get("creators")) and all(
        re.match(r"^(Person|Organization|Tool): .+", c) for c in info.get("creators", [])),
    "packages, files and relationships": all(document.get(k) for k in
                                             ("packages", "files", "relationships")),
}
for what, ok in required.items():
    check(ok, f"required field: {what}")
packages = {p["SPDXID"]: p for p in document.get("packages", [])}
files = {f["SPDXID"]: f for f in document.get("files", [])}
ids = [document.get("SPDXID")] + [p["SPDXID"] for p in document.get("packages", [])] + \
      [f["SPDXID"] for f in document.get("files", [])]
check(len(ids) == len(set(ids)) and all(re.match(r"^SPDXRef-[A-Za-z0-9.-]+$", i) for i in ids),
      f"{len(ids)} SPDXIDs, unique and well-formed")
for p in packages.values():
    missing = [k for k in ("name", "downloadLocation") if not p.get(k)]
    if p.get("filesAnalyzed", True) and not p.get("packageVerificationCode"):
        missing.append("packageVerificationCode")
    if missing:
        check(False, f"package {p['SPDXID']} lacks {missing}")
for f in files.values():
    algorithms = {c["algorithm"] for c in f.get("checksums", [])}
    if not f.get("fileName") or "SHA1" not in algorithms:
        check(False, f"file {f['SPDXID']} lacks fileName or its SHA1 checksum")
relationships = document.get("relationships", [])
dangling = [r for r in relationships
            if r["spdxElementId"] not in ids or r["relatedSpdxElement"] not in ids]
check(not dangling, f"{len(relationships)} relationships between elements that exist", dangling)

# The top-level files, as packages.
top = {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in release.iterdir()
       if p.is_file() and p.name not in ("SHA256SUMS", documents[0].name)}
described = {r["relatedSpdxElement"] for r in relationships
             if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"}
listed_top = {}
for ref in described:
    p = packages.get(ref, {})
    sums = {c["algorithm"]: c["checksumValue"] for c in p.get("checksums", [])}
    listed_top[p.get("packageFileName")] = sums.get("SHA256")
check(listed_top == top, f"the release's top-level files are described with their SHA-256: "
      f"{sorted(top)}", [f"listed {sorted(listed_top.items())}", f"actual {sorted(top.items())}"]
      if listed_top != top else [])

# Every file inside, read again.
actual = {}
with tempfile.TemporaryDirectory() as scratch:
    for name in sorted(top):
        path = release / name
        if name.endswith(".zip"):
            with zipfile.ZipFile(path) as archive:
                for member in archive.infolist():
                    if not member.is_dir():
                        actual[f"./{name}/{member.filename}"] = archive.read(member)
        elif name.endswith(".msi"):
            target = Path(scratch) / name
            subprocess.run(["msiextract", "-C", str(target), str(path)], check=True,
                           stdout=subprocess.DEVNULL)
            for item in target.rglob("*"):
                if item.is_file():
                    actual[f"./{name}/{item.relative_to(target).as_posix()}"] = item.read_bytes()
by_name = {f["fileName"]: f for f in files.values()}
missing = sorted(set(actual) - set(by_name))
extra = sorted(set(by_name) - set(actual))
check(not missing, f"every one of the {len(actual)} files inside the packages and the archive "
      "is listed", missing)
check(not extra, "nothing is listed that the release does not ship", extra)
wrong = []
for name, data in actual.items():
    f = by_name.get(name)
    if f is None:
        continue
    sums = {c["algorithm"]: c["checksumValue"] for c in f.get("checksums", [])}
    if sums.get("SHA256") != hashlib.sha256(data).hexdigest() or \
            sums.get("SHA1") != hashlib.sha1(data).hexdigest():
        wrong.append(name)
check(not wrong, "each listed file has its SHA-256 and SHA-1", wrong)
container = {}
for r in relationships:
    if r["relationshipType"] == "CONTAINS":
        container.setdefault(r["relatedSpdxElement"], []).append(r["spdxElementId"])
misplaced = [f["fileName"] for f in files.values()
             if [packages[c]["packageFileName"] for c in container.get(f["SPDXID"], [])] !=
             [f["fileName"].split("/")[1]] or
             f["SPDXID"] not in packages[container[f["SPDXID"]][0]].get("hasFiles", [])]
check(not misplaced, "each file is contained in the package it ships in, and only there",
      misplaced)

# Licences and origins.
known = set(json.loads(Path("/usr/share/nodejs/spdx-license-ids/index.json").read_text()))
exceptions = set(json.loads(Path("/usr/share/nodejs/spdx-exceptions/index.json").read_text()))
bad_licences = []
for element in list(files.values()) + list(packages.values()):
    for key in ("licenseConcluded", "licenseDeclared"):
        expression = element.get(key)
        if expression is None:
            continue
        tokens = re.findall(r"[A-Za-z0-9.+-]+", expression)
        for i, token in enumerate(tokens):
            if token in ("AND", "OR", "WITH", "NOASSERTION", "NONE"):
                continue
            pool = exceptions if i > 0 and tokens[i - 1] == "WITH" else known
            if token not in pool:
                bad_licences.append(f"{element['SPDXID']} {key}: {token} in {expression!r}")
check(not bad_licences and all(f.get("licenseConcluded") for f in files.values()),
      "every file has a licence, of SPDX identifiers", bad_licences)
origin = {}
for r in relationships:
    if r["relationshipType"] == "GENERATED_FROM":
        origin.setdefault(r["spdxElementId"], []).append(packages.get(r["relatedSpdxElement"]))
bad_origins = []
for f in files.values():
    sources = origin.get(f["SPDXID"], [])
    if len(sources) != 1 or not sources[0] or not sources[0].get("versionInfo"):
        bad_origins.append(f"{f['fileName']}: origin {sources}")
        continue
    source, name = sources[0], Path(f["fileName"]).name
    if name.startswith("lib") and name.endswith(".dll"):
        installed = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", source["name"]],
                                   text=True, stdout=subprocess.PIPE).stdout
        if source.get("supplier") != "Organization: Debian" or installed != source["versionInfo"]:
            bad_origins.append(f"{f['fileName']}: {source['name']} {source['versionInfo']}, "
                               f"installed {installed!r}")
    else:
        package_version = re.match(r"\./Orvane-([0-9.]+)-", f["fileName"]).group(1)
        if source["name"] != "Orvane" or (f["fileName"].endswith(".msi", 0,
                                          f["fileName"].index("/", 2)) and
                                          source["versionInfo"] != package_version):
            bad_origins.append(f"{f['fileName']}: {source['name']} {source['versionInfo']}")
check(not bad_origins, "every file's origin: the runtime DLLs a Debian package at the "
      "installed version, the rest Orvane at its package's release", bad_origins)

sums = (release / "SHA256SUMS").read_text().splitlines()
digest = hashlib.sha256(documents[0].read_bytes()).hexdigest()
check(f"{digest}  {documents[0].name}" in sums, f"SHA256SUMS covers {documents[0].name}")
print(f"== {len(failures)} checks failed" if failures else "== all checks passed")
sys.exit(1 if failures else 0)
