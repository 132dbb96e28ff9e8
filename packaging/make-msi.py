#!/usr/bin/python3
"""Builds a Windows Installer package of Orvane from Windows build trees, with wixl.

    packaging/make-msi.py [--out FILE.msi | --out-dir DIR] [--work DIR] [--version V]
                          [--sign] [--dry-run] TREE [TREE32]

TREE is a Windows build tree (build/windows, build/windows-earlier, build/windows-x64);
a 64-bit TREE takes the 32-bit tree TREE32 too, whose library goes into the 32-bit program
folder. Without --out or --out-dir the package is TREE/packages/Orvane-<version>-<arch>.msi
and without --work the staged trees are in TREE/packaging: the files and folders that the
build itself makes (target msi_package), never the current folder. --dry-run prints
both places and stops.

The script needs pefile: Debian's /usr/bin/python3 has it with python3-pefile. Run it as
packaging/make-msi.py (its first line names /usr/bin/python3), or with any python3: one
that cannot import pefile runs the script again with /usr/bin/python3 (or the interpreter
that ORVANE_PACKAGING_PYTHON names), and stops with a message when that has none either.

For each tree the script

1. installs the tree into DIR/stage-<arch> (cmake --install --strip), so the package holds
   exactly what the install rules give; with --sign it signs our own PE files there
   (Orvane.dll, kvdump.exe; packaging/sign.sh);
2. reads the COM server Orvane.dll of the stage: its type library (TYPELIB 1) and version
   resource with pefile, and its registry scripts (REGISTRY 101 and 102) as the library's
   registrar parses them: TREE's bin/regscript_tree.exe, built from com/registrar.cpp, run
   under Wine in TREE's prefix (TREE/wine-run.sh, TREE/wineprefix);
3. writes DIR/files-<arch>.wxs: the folders, one component per file and one for the install
   folder itself (which keeps the folder's path in the registry), the components in the
   groups Runtime.<arch> (bin/*.dll, the licences and the folder) and Development.<arch> (everything
   else), and the COM registration as Registry rows of the library's component: what the
   registry scripts write with %MODULE% = the installed file and %APPID% = the module's
   AppID, and what the system's type-library registration writes for the installed file.

Then wixl compiles packaging/orvane.wxs with the fragments, and msibuild makes the edits
that wixl cannot express (see build() below): the database code page, text outside
ASCII, and the version and language of versioned files. With --sign the finished package
is signed last. --out-dir names the package Orvane-<version>-<arch>.msi.

Product name, manufacturer, version and language are the values of the version resource of
the package's (first tree's) Orvane.dll; the package's ProductVersion is that version in the
three fields that Windows Installer compares (msi_product_version).
"""
from __future__ import annotations

import argparse
import hashlib
import json
import re
import shutil
import struct
import subprocess
import sys
import uuid
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from pathlib import Path, PurePosixPath
from xml.sax.saxutils import quoteattr

try:
    import pefile
except ImportError:
    # Another python3 first on PATH (a virtual environment, a python of its own): the
    # script runs again with the interpreter that has Debian's pefile, once.
    import os
    PACKAGING_PYTHON = os.environ.get("ORVANE_PACKAGING_PYTHON") or "/usr/bin/python3"
    if not os.environ.get("ORVANE_MAKE_MSI_RERUN") and os.access(PACKAGING_PYTHON, os.X_OK):
        print(f"make-msi.py: {sys.executable} cannot import pefile: running {PACKAGING_PYTHON}",
              file=sys.stderr)
        os.environ["ORVANE_MAKE_MSI_RERUN"] = sys.executable or "python"
        os.execv(PACKAGING_PYTHON, [PACKAGING_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
    tried = [t for t in (os.environ.get("ORVANE_MAKE_MSI_RERUN"), sys.executable) if t]
    sys.exit(f"make-msi.py: needs pefile, which {' and '.join(dict.fromkeys(tried))} cannot "
             "import: install python3-pefile (sudo apt-get install python3-pefile, or bash "
             "scripts/setup.sh) and run packaging/make-msi.py, which uses /usr/bin/python3, or "
             "name an interpreter with pefile in ORVANE_PACKAGING_PYTHON")

SOURCE_DIR = Path(__file__).resolve().parent.parent
MAIN_WXS = SOURCE_DIR / "packaging" / "orvane.wxs"
# The name of WiX 3's XML namespace (an identifier, nothing is fetched from it).
WIX_NAMESPACE = "http://schemas.microsoft.com/wix/2006/wi"
SERVER = "bin/Orvane.dll"
# Our own PE files, which --sign signs before they are packed. The C++ runtime DLLs beside
# them are the toolchain's: they ship as they come.
OWN_PE_FILES = (SERVER, "bin/kvdump.exe")
SIGN_SCRIPT = SOURCE_DIR / "packaging" / "sign.sh"
# Installed beside the documents, part of the Runtime feature: whoever installs the DLLs
# gets their licences.
LICENCE_FILES = ("share/doc/Orvane/LICENSE", "share/doc/Orvane/THIRD-PARTY-NOTICES.txt")

# Fixed identifiers. The product code is derived from the architecture and the version, so
# that a rebuild of one version is the same product; component codes from the installed
# path and what the component installs there (component_code).
PRODUCT_CODE_SPACE = uuid.UUID("5D3D6E8A-2E0B-4C1D-9F33-6B1C2A7D9E40")
COMPONENT_CODE_SPACE = uuid.UUID("A8E3B4C2-51F7-4E69-8D0A-3C6F2B9E1D57")


def component_code(key_path: str, win64: bool, contents: list) -> str:
    """The code of a component: the same for the same key path (the installed place) and
    the same contents (file names, folders, registry rows), in every package, and another
    one for any difference. Windows Installer counts the products that installed a
    component by its code; two packages whose components share a code with different
    contents break that count (removing one product takes what the other still uses)."""
    name = "\n".join([key_path.lower(), f"Win64={'yes' if win64 else 'no'}"] + contents)
    return str(uuid.uuid5(COMPONENT_CODE_SPACE, name)).upper()


def msi_product_version(version: tuple) -> str:
    """The package's ProductVersion for the release major.minor.patch.build.

    Windows Installer compares the first three fields of a ProductVersion only (at most
    255.255.65535), so a rebuild that changes the fourth field alone would install beside
    the product it should replace. The package's version is major.minor.(patch * 1000 +
    build): 10.3.0.121 is 10.3.121, 10.3.0.122 is 10.3.122 and 10.0.3.0 is 10.0.3000, in
    the order of the releases while the build number stays below 1000."""
    major, minor, patch, build = version
    if major > 255 or minor > 255 or build > 999 or patch * 1000 + build > 65535:
        raise PackagingError(
            f"version {'.'.join(map(str, version))} has no package version: major and minor "
            "at most 255, build at most 999, patch * 1000 + build at most 65535")
    return f"{major}.{minor}.{patch * 1000 + build}"


# The automation marshaler, which the system's type-library registration names as the
# proxy of every dual or oleautomation interface.
AUTOMATION_MARSHALER = "{00020424-0000-0000-C000-000000000046}"
LIBFLAG_FHASDISKIMAGE = 0x8


class PackagingError(Exception):
    pass


# ---------------------------------------------------------------------------------------
# Portable executable files: machine, resources, version resource (pefile)


@dataclass
class PeFile:
    path: Path
    image: pefile.PE

    @property
    def bits(self) -> int:
        return {0x14C: 32, 0x8664: 64}.get(self.image.FILE_HEADER.Machine, 0)


def read_pe(path: Path) -> PeFile:
    try:
        image = pefile.PE(str(path), fast_load=True)
        image.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    except pefile.PEFormatError as error:
        raise PackagingError(f"{path}: not a PE file ({error.value})") from error
    return PeFile(path, image)


def resource(pe: PeFile, kind, name) -> bytes:
    """The data of resource `kind` `name` (each a number or a name), in its one language."""
    def matching(directory, key):
        return [entry for entry in directory.entries
                if (entry.id == key if isinstance(key, int) else
                    entry.name is not None and str(entry.name) == key)]

    root = getattr(pe.image, "DIRECTORY_ENTRY_RESOURCE", None)
    found = [language for kind_entry in (matching(root, kind) if root else [])
             for name_entry in matching(kind_entry.directory, name)
             for language in name_entry.directory.entries]
    if len(found) != 1:
        raise PackagingError(f"{pe.path}: {len(found)} resources {kind} {name}, expected 1")
    return pe.image.get_data(found[0].data.struct.OffsetToData, found[0].data.struct.Size)


@dataclass
class VersionInfo:
    file_version: tuple
    product_version: tuple
    strings: dict
    language: int
    codepage: int


def read_version(pe: PeFile) -> VersionInfo | None:
    fixed = getattr(pe.image, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return None
    strings, language, codepage = {}, 0, 0
    for block in [block for info in getattr(pe.image, "FileInfo", []) for block in info]:
        if block.Key == b"StringFileInfo" and block.StringTable and not strings:
            strings = {key.decode(): value.decode()
                       for key, value in block.StringTable[0].entries.items()}
        elif block.Key == b"VarFileInfo":
            for var in block.Var:
                if b"Translation" in var.entry:
                    language, codepage = (int(part, 16)
                                          for part in var.entry[b"Translation"].split()[:2])

    def parts(ms: int, ls: int) -> tuple:
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    return VersionInfo(parts(fixed[0].FileVersionMS, fixed[0].FileVersionLS),
                       parts(fixed[0].ProductVersionMS, fixed[0].ProductVersionLS),
                       strings, language, codepage)


# ---------------------------------------------------------------------------------------
# Registry scripts: parsed by the library's own registrar (regscript_tree.exe)


def windows_path(path: Path) -> str:
    """The path under Wine, whose drive Z: is the Unix root."""
    return "Z:" + str(path).replace("/", "\\")


def script_keys(tool: list, dll: Path, module: str, work: Path) -> list:
    """The keys below HKEY_CLASSES_ROOT that the registry scripts of `dll` name, as trees
    (regscript_tree.cpp gives their form), with %MODULE% = `module` and the AppID."""
    out = work / f"regscript-{hashlib.sha1(str(dll).encode()).hexdigest()[:8]}.json"
    out.unlink(missing_ok=True)
    run(tool + [windows_path(dll), windows_path(out), module])
    keys = []
    for script in json.loads(out.read_text(encoding="ascii"))["scripts"]:
        for root in script["roots"]:
            if root["root"] != "HKCR":
                raise PackagingError(f"registry script {script['id']}: root {root['root']}")
            keys += root["keys"]
    return keys


@dataclass
class Row:
    """One Registry row below HKEY_CLASSES_ROOT. name None: the default value; name "*":
    the key itself, created at install and removed with everything below it at uninstall."""
    key: str
    name: str | None
    value: str | None


def script_rows(keys: list, parent: str = "") -> list:
    rows = []
    for key in keys:
        path = f"{parent}\\{key['name']}" if parent else key["name"]
        if key["flag"] != "NoRemove" and key["default"] is None and not key["values"] and \
                not key["subkeys"]:
            # A key without values (the class's 'Programmable'): written as a key of its own.
            rows.append(Row(path, "*", None))
        if key["default"] is not None:
            rows.append(Row(path, None, key["default"]))
        rows += [Row(path, name, value) for name, value in key["values"]]
        rows += script_rows(key["subkeys"], path)
    return rows


# ---------------------------------------------------------------------------------------
# Type library (MSFT format): what the system's registration of it writes. (Read here: no
# Debian library reads MSFT type libraries, and registration needs a few fields only.)


@dataclass
class TypeLibInfo:
    libid: str
    version: str  # major.minor in hexadecimal digits, as the registry spells it
    lcid: int
    syskind: int
    flags: int
    title: str  # the help string, or the library's name when it has none
    interfaces: list  # (IID, name) of every dual, dispatch-only or oleautomation interface


def guid_text(raw: bytes) -> str:
    return "{" + str(uuid.UUID(bytes_le=raw)).upper() + "}"


def read_typelib(data: bytes, codepage: str, origin: str) -> TypeLibInfo:
    """The facts of the library that type-library registration puts in the registry.
    Text in the library is 8-bit; it is decoded in `codepage`, the code page the library's
    strings were written in."""
    if data[:4] != b"MSFT":
        raise PackagingError(f"{origin}: the type library is not in MSFT format")
    header = struct.unpack_from("<21i", data, 0)
    (_, _, libid_at, _, lcid, var_flags, version, flags, type_count, help_string, _, _,
     _, _, name_at, _, _, _, _, _, _) = header
    directory = 0x54 + (4 if var_flags & 0x100 else 0)
    type_offsets = struct.unpack_from(f"<{type_count}i", data, directory)
    segments = [struct.unpack_from("<4i", data, directory + 4 * type_count + 16 * i)[0]
                for i in range(15)]
    type_infos, guids, names, strings = segments[0], segments[5], segments[7], segments[8]

    def guid_at(at: int) -> str:
        return guid_text(data[guids + at:guids + at + 16])

    def name(at: int) -> str:
        (length,) = struct.unpack_from("<i", data, names + at + 8)
        start = names + at + 12
        return data[start:start + (length & 0xFF)].decode(codepage)

    def string(at: int) -> str | None:
        if at < 0:
            return None
        (length,) = struct.unpack_from("<h", data, strings + at)
        return data[strings + at + 2:strings + at + 2 + length].decode(codepage)

    TKIND_INTERFACE, TKIND_DISPATCH, TYPEFLAG_FOLEAUTOMATION = 3, 4, 0x100
    interfaces = []
    for type_at in type_offsets:
        base = type_infos + type_at
        kind = struct.unpack_from("<i", data, base)[0] & 0xF
        (guid_offset, type_flags, type_name) = struct.unpack_from("<3i", data, base + 0x2C)
        if kind == TKIND_DISPATCH or (kind == TKIND_INTERFACE and
                                      type_flags & TYPEFLAG_FOLEAUTOMATION):
            interfaces.append((guid_at(guid_offset), name(type_name)))
    return TypeLibInfo(
        libid=guid_at(libid_at),
        version=f"{version & 0xFFFF:x}.{version >> 16:x}",
        lcid=lcid,
        syskind=var_flags & 0xF,
        flags=flags & 0xFFFF,
        title=string(help_string) or name(name_at),
        interfaces=interfaces)


def typelib_rows(lib: TypeLibInfo, module: str, module_folder: str | None) -> list:
    """The keys of the system's type-library registration for the library in `module`:
    the library under TypeLib and every dual or oleautomation interface under Interface,
    proxied by the automation marshaler. A library loaded from a file reports the flag
    'has disk image' besides its own flags, and the registration writes what it reports.
    The help folder is left out when `module_folder` is None."""
    platform = {1: "win32", 3: "win64"}.get(lib.syskind)
    if platform is None:
        raise PackagingError(f"type library for system kind {lib.syskind}")
    key = f"TypeLib\\{lib.libid}\\{lib.version}"
    rows = [
        Row(key, None, lib.title),
        Row(f"{key}\\{lib.lcid:x}\\{platform}", None, module),
        Row(f"{key}\\FLAGS", None, str(lib.flags | LIBFLAG_FHASDISKIMAGE)),
    ]
    if module_folder is not None:
        rows.append(Row(f"{key}\\HELPDIR", None, module_folder))
    for iid, name in lib.interfaces:
        interface = f"Interface\\{iid}"
        rows += [
            Row(interface, None, name),
            Row(f"{interface}\\ProxyStubClsid", None, AUTOMATION_MARSHALER),
            Row(f"{interface}\\ProxyStubClsid32", None, AUTOMATION_MARSHALER),
            Row(f"{interface}\\TypeLib", None, lib.libid),
            Row(f"{interface}\\TypeLib", "Version", lib.version),
        ]
    return rows


# ---------------------------------------------------------------------------------------
# The WiX fragment of one staged tree


@dataclass
class Tree:
    arch: str  # x86 or x64
    build: Path
    stage: Path
    pe: PeFile
    version: VersionInfo


ARCH_OF_BITS = {32: "x86", 64: "x64"}


def identifier(prefix: str, arch: str, relative: str) -> str:
    """A WiX identifier for a path: readable, unique, at most 72 characters."""
    readable = re.sub(r"[^A-Za-z0-9_.]", "_", relative)[-40:]
    digest = hashlib.sha1(f"{arch}/{relative}".encode()).hexdigest()[:8].upper()
    return f"{prefix}_{readable}_{digest}.{arch}".replace("__", "_")


def registry_rows(tree: Tree, file_id: str, folder_property: str, relative_folder: str,
                  codepage: str, help_folder: bool, tool: list, work: Path) -> list:
    module = f"[#{file_id}]"
    # The library's folder without the trailing backslash of a directory property.
    module_folder = f"[{folder_property}]{relative_folder}" if help_folder else None
    rows = script_rows(script_keys(tool, tree.pe.path, module, work))
    lib = read_typelib(resource(tree.pe, "TYPELIB", 1), codepage, str(tree.pe.path))
    if lib.syskind != {"x86": 1, "x64": 3}[tree.arch]:
        raise PackagingError(f"{tree.pe.path}: the type library is for another platform")
    rows += typelib_rows(lib, module, module_folder)
    return rows


@dataclass
class Fragment:
    wxs: str
    non_ascii: list  # (placeholder, text) of Registry values
    versions: list  # (file id, version, language) of versioned files


def fragment(tree: Tree, root_property: str, win64: bool, codepage: str,
             help_folder: bool, tool: list, work: Path) -> Fragment:
    files = sorted(p.relative_to(tree.stage).as_posix()
                   for p in tree.stage.rglob("*") if p.is_file())
    if SERVER not in files:
        raise PackagingError(f"{tree.stage}: {SERVER} was not installed")
    program_files = "ProgramFiles64Folder" if win64 else "ProgramFilesFolder"
    arch = tree.arch
    # wixl takes Source paths relative to its working folder only (the work folder).
    source_root = tree.stage.name + "/"
    groups = {"Runtime": [], "Development": []}
    non_ascii, versions = [], []
    folders: dict = {}  # relative folder -> (id, name, [subfolders], [components' lines])

    def folder(relative: str):
        if relative not in folders:
            parent, _, name = relative.rpartition("/")
            folders[relative] = (identifier("d", arch, relative), name, [], [])
            if relative:
                folder(parent)[2].append(relative)
        return folders[relative]

    # The install folder itself, as a component of the runtime: created with it and removed
    # at uninstall together with every folder below it that is then empty (without it,
    # Wine's Windows Installer leaves the folders that hold no file of their own); and
    # where it is, in the registry, for the package's later runs (packaging/orvane.wxs).
    root_id = identifier("c", arch, "")
    root_code = component_code(f"{program_files}/Orvane/", win64,
                               ["CreateFolder",
                                f"HKLM\\Software\\Orvane|InstallDir|string|[{root_property}]"])
    folder("")[3].append([f"<Component Id={quoteattr(root_id)} Guid=\"{root_code}\""
                          f" Win64=\"{'yes' if win64 else 'no'}\">",
                          "  <CreateFolder/>",
                          "  <RegistryValue Root=\"HKLM\" Key=\"Software\\Orvane\" Name=\"InstallDir\""
                          f" Type=\"string\" Value=\"[{root_property}]\"/>",
                          "</Component>"])
    groups["Runtime"].append(root_id)
    for relative in files:
        relative_folder, _, name = relative.rpartition("/")
        file_id = identifier("f", arch, relative)
        component_id = identifier("c", arch, relative)
        rows = []
        if relative == SERVER:
            rows = registry_rows(tree, file_id, root_property, relative_folder.replace("/", "\\"),
                                 codepage, help_folder, tool, work)
        code = component_code(f"{program_files}/Orvane/{relative}", win64,
                              [f"File|{name}"] +
                              [f"HKCR\\{row.key}|{row.name}|string|{row.value}" for row in rows])
        lines = [f"<Component Id={quoteattr(component_id)} Guid=\"{code}\""
                 f" Win64=\"{'yes' if win64 else 'no'}\">",
                 f"  <File Id={quoteattr(file_id)} Name={quoteattr(name)}"
                 f" Source={quoteattr(source_root + relative)} KeyPath=\"yes\"/>"]
        for row in rows:
            value = row.value
            if value is not None and not value.isascii():
                placeholder = f"ORVANE-NON-ASCII-{arch}-{len(non_ascii)}"
                non_ascii.append((placeholder, value))
                value = placeholder
            attributes = f"Root=\"HKCR\" Key={quoteattr(row.key)}"
            if row.name is not None:
                attributes += f" Name={quoteattr(row.name)}"
            attributes += " Type=\"string\""
            attributes += f" Value={quoteattr(value if value is not None else '')}"
            lines.append(f"  <RegistryValue {attributes}/>")
        lines.append("</Component>")
        folder(relative_folder)[3].append(lines)
        # The licences travel with the runtime DLLs (LICENSE, THIRD-PARTY-NOTICES.txt).
        is_runtime = (relative_folder == "bin" and name.lower().endswith(".dll")) or \
            relative in LICENCE_FILES
        groups["Runtime" if is_runtime else "Development"].append(component_id)
        if name.lower().endswith((".dll", ".exe")):
            info = read_version(read_pe(tree.stage / relative))
            if info is not None:
                versions.append((file_id, ".".join(map(str, info.file_version)),
                                 str(info.language)))

    def directory_xml(relative: str, depth: int) -> list:
        dir_id, name, children, components = folders[relative]
        pad = "  " * depth
        out = []
        for component in components:
            out += [pad + "  " + line for line in component]
        for child in sorted(children):
            child_id, child_name = folders[child][0], folders[child][1]
            out.append(f"{pad}  <Directory Id={quoteattr(child_id)} Name={quoteattr(child_name)}>")
            out += directory_xml(child, depth + 1)
            out.append(f"{pad}  </Directory>")
        return out

    xml = ['<?xml version="1.0" encoding="utf-8"?>',
           f"<!-- Generated by packaging/make-msi.py from {tree.stage.name}: do not edit. -->",
           f"<Wix xmlns={quoteattr(WIX_NAMESPACE)}>",
           "  <Fragment>",
           f"    <DirectoryRef Id={quoteattr(root_property)}>"]
    xml += ["  " + line for line in directory_xml("", 1)]
    xml.append("    </DirectoryRef>")
    for group, components in groups.items():
        xml.append(f"    <ComponentGroup Id=\"{group}.{arch}\">")
        xml += [f"      <ComponentRef Id={quoteattr(c)}/>" for c in components]
        xml.append("    </ComponentGroup>")
    xml += ["  </Fragment>", "</Wix>", ""]
    return Fragment("\n".join(xml), non_ascii, versions)


# ---------------------------------------------------------------------------------------
# Building


def run(command: list, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, **kwargs)
    if result.returncode != 0:
        raise PackagingError(f"{' '.join(map(str, command))} failed:\n{result.stdout}")
    return result.stdout


def sign(path: Path, description: str) -> None:
    """Signs a PE file or a package in place (packaging/sign.sh: the certificate named by
    ORVANE_SIGN_PFX, its password read from a file by osslsigncode)."""
    run(["bash", str(SIGN_SCRIPT), "-n", description, str(path)])


def stage(build: Path, work: Path, expected_bits: int | None, signed: bool) -> Tree:
    if not (build / "CMakeCache.txt").is_file():
        raise PackagingError(f"{build} is not a configured build tree")
    pe_path = build / "bin" / "Orvane.dll"
    if not pe_path.is_file():
        raise PackagingError(f"{pe_path} is missing: build the tree first")
    arch = ARCH_OF_BITS.get(read_pe(pe_path).bits)
    if arch is None or (expected_bits and read_pe(pe_path).bits != expected_bits):
        raise PackagingError(f"{pe_path}: unexpected machine")
    target = work / f"stage-{arch}"
    # The staged tree is made again; a folder of its name that this script did not make
    # (no mark beside it) is left alone.
    mark = work / f".stage-{arch}.orvane-made"
    if target.exists() and not mark.is_file():
        raise PackagingError(f"{target} exists and was not made by make-msi.py (no {mark.name} "
                             "beside it): remove it yourself or choose another --work")
    shutil.rmtree(target, ignore_errors=True)
    work.mkdir(parents=True, exist_ok=True)
    mark.touch()
    run(["cmake", "--install", str(build), "--prefix", str(target), "--strip"])
    if signed:
        # Before anything reads the files: the package's sizes and hashes are those of the
        # signed files. The build tree's own files stay unsigned.
        for relative in OWN_PE_FILES:
            if (target / relative).is_file():
                sign(target / relative, PurePosixPath(relative).name)
    pe = read_pe(target / SERVER)
    version = read_version(pe)
    if version is None:
        raise PackagingError(f"{target / SERVER} has no version resource")
    return Tree(arch, build, target, pe, version)


def sql_text(text: str) -> str:
    if "'" in text:
        raise PackagingError(f"text with a quote cannot be written: {text!r}")
    return f"'{text}'"


# The bits of an Upgrade row's Attributes for the attributes of WiX's UpgradeVersion
# (with their defaults).
UPGRADE_ATTRIBUTES = {"MigrateFeatures": (1, "no"), "OnlyDetect": (2, "no"),
                      "IgnoreRemoveFailure": (4, "no"), "IncludeMinimum": (256, "yes"),
                      "IncludeMaximum": (512, "no")}


def upgrade_queries(preprocessed: str) -> tuple:
    """The Upgrade rows of the package's own UpgradeVersion elements (MajorUpgrade's are
    wixl's), written again with all their attributes: wixl writes OnlyDetect and
    IncludeMinimum only. Returns the queries and the rows the table must then hold as
    msiinfo exports them."""
    wix = "{" + WIX_NAMESPACE + "}"
    queries, rows = [], []
    for upgrade in ET.fromstring(preprocessed).iter(wix + "Upgrade"):
        code = "{" + upgrade.get("Id").strip("{}").upper() + "}"
        for version in upgrade.iter(wix + "UpgradeVersion"):
            unknown = set(version.keys()) - set(UPGRADE_ATTRIBUTES) - {
                "Minimum", "Maximum", "Property"}
            if unknown:
                raise PackagingError(f"UpgradeVersion: {', '.join(sorted(unknown))} not written")
            attributes = sum(bit for name, (bit, default) in UPGRADE_ATTRIBUTES.items()
                             if version.get(name, default) == "yes")
            columns = {"UpgradeCode": code, "VersionMin": version.get("Minimum"),
                       "VersionMax": version.get("Maximum"), "Attributes": attributes,
                       "ActionProperty": version.get("Property")}
            given = {name: value for name, value in columns.items() if value is not None}
            queries.append(f"DELETE FROM `Upgrade` WHERE `ActionProperty` = "
                           f"{sql_text(columns['ActionProperty'])}")
            queries.append(
                "INSERT INTO `Upgrade` (" + ", ".join(f"`{name}`" for name in given) +
                ") VALUES (" + ", ".join(str(value) if isinstance(value, int) else
                                         sql_text(value) for value in given.values()) + ")")
            rows.append("\t".join([code, columns["VersionMin"] or "", columns["VersionMax"] or "",
                                   "", str(attributes), "", columns["ActionProperty"]]))
    return queries, rows


def package_path(args, version: str, arch: str) -> Path:
    if args.out:
        return Path(args.out).resolve()
    out_dir = Path(args.out_dir).resolve() if args.out_dir else \
        Path(args.tree).resolve() / "packages"
    return out_dir / f"Orvane-{version}-{arch}.msi"


def work_folder(args) -> Path:
    return Path(args.work).resolve() if args.work else Path(args.tree).resolve() / "packaging"


def dry_run(args) -> None:
    """Where the package and the staged trees would go, from the tree's built Orvane.dll."""
    pe_path = Path(args.tree).resolve() / SERVER
    if not pe_path.is_file():
        raise PackagingError(f"{pe_path} is missing: build the tree first")
    pe = read_pe(pe_path)
    info = read_version(pe)
    if info is None or pe.bits not in ARCH_OF_BITS:
        raise PackagingError(f"{pe_path}: no version resource or an unexpected machine")
    version = ".".join(map(str, info.product_version))
    print(f"package: {package_path(args, version, ARCH_OF_BITS[pe.bits])}")
    print(f"work:    {work_folder(args)}")


def build(args) -> None:
    work = work_folder(args)
    work.mkdir(parents=True, exist_ok=True)
    trees = [stage(Path(args.tree).resolve(), work, None, args.sign)]
    if trees[0].arch == "x64":
        if not args.tree32:
            raise PackagingError("a 64-bit package needs the 32-bit build tree as well")
        trees.append(stage(Path(args.tree32).resolve(), work, 32, args.sign))
    elif args.tree32:
        raise PackagingError("a second tree belongs to a 64-bit package only")

    product = trees[0].version
    if "ProductName" not in product.strings or "CompanyName" not in product.strings:
        raise PackagingError("the version resource names no product or company")
    version = ".".join(map(str, product.product_version))
    package_version = msi_product_version(product.product_version)
    if args.version and args.version != version:
        raise PackagingError(f"Orvane.dll has version {version}, the build expects {args.version}")
    # The version resource's translation gives the language and the code page of the
    # product's text; the type library's strings are in that code page as well.
    codepage = f"cp{product.codepage}"
    try:
        "".encode(codepage)
    except LookupError as error:
        raise PackagingError(f"unknown code page {product.codepage}") from error

    # The registry scripts of every library of the package are read by the registry tool of
    # the package's own tree, under Wine in that tree's prefix (a 64-bit tool reads the
    # 32-bit library as well: it loads it as a data file).
    host = trees[0].build
    tool = [str(host / "wine-run.sh"), "--prefix", str(host / "wineprefix"),
            str(host / "bin" / "regscript_tree.exe")]
    if not Path(tool[-1]).is_file():
        raise PackagingError(f"{tool[-1]} is missing: build the tree first")
    fragments = []
    for tree in trees:
        root = "INSTALLDIR" if tree is trees[0] else "INSTALLDIR32"
        # Both bitnesses share the type library's key (on 64-bit Windows TypeLib is one
        # key for both registry views), whose help folder names the folder of the library
        # registered last. Only the package's own library writes it: in the 64-bit
        # package the key names the 64-bit folder, as after registering the 32-bit
        # library and then the 64-bit one.
        piece = fragment(tree, root, tree.arch == "x64", codepage, tree is trees[0], tool, work)
        path = work / f"files-{tree.arch}.wxs"
        path.write_text(piece.wxs, encoding="utf-8")
        fragments.append((path, piece))

    out = package_path(args, version, trees[0].arch)
    out.parent.mkdir(parents=True, exist_ok=True)
    defines = {
        "Arch": trees[0].arch,
        "ProductName": product.strings["ProductName"],
        "Manufacturer": product.strings["CompanyName"],
        "ReleaseVersion": version,
        "ProductVersion": package_version,
        "ProductLanguage": str(product.language),
        "ProductCode": "{" + str(uuid.uuid5(PRODUCT_CODE_SPACE,
                                            f"{trees[0].arch}/{version}")).upper() + "}",
    }
    for name, value in defines.items():
        if not value.isascii():
            raise PackagingError(f"{name}={value!r}: wixl writes ASCII text only")
    # Built under another name and renamed when complete: a failed build leaves no package.
    partial = out.with_name(out.name + ".partial")
    command = ["wixl", "-a", trees[0].arch]
    for name, value in defines.items():
        command += ["-D", f"{name}={value}"]
    for stale in (out, partial):
        if stale.exists():
            stale.unlink()
    run(command + ["-o", str(partial), str(MAIN_WXS)] + [str(path) for path, _ in fragments],
        cwd=work)
    # The main source as wixl reads it, for the attributes of its Upgrade rows.
    preprocessed = subprocess.run(command + ["-E", str(MAIN_WXS)], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, cwd=work)
    if preprocessed.returncode != 0:
        raise PackagingError(f"wixl -E {MAIN_WXS} failed:\n{preprocessed.stderr}")
    upgrades, upgrade_rows = upgrade_queries(preprocessed.stdout)

    # What wixl cannot express, done in the built database (msibuild, also from msitools):
    # - wixl writes every string as ASCII and gives the database no code page: the database
    #   gets the code page of the product's text, and the Registry values outside ASCII
    #   (the type library's help string) replace their placeholders;
    # - wixl leaves the version and language of every file empty and gives each a hash, as
    #   if no file had a version: versioned files get their version resource's values and
    #   lose the hash, which belongs to unversioned files only;
    # - wixl drops IncludeMaximum and MigrateFeatures of an UpgradeVersion: its rows are
    #   written again with all their attributes (upgrade_queries).
    codepage_table = work / "_ForceCodepage.idt"
    codepage_table.write_bytes(f"\r\n\r\n{product.codepage}\t_ForceCodepage\r\n".encode())
    queries = list(upgrades)
    for _, piece in fragments:
        for placeholder, text in piece.non_ascii:
            try:
                text.encode(codepage)
            except UnicodeEncodeError as error:
                raise PackagingError(f"{text!r} is not in code page {product.codepage}") from error
            queries.append(f"UPDATE `Registry` SET `Value` = {sql_text(text)} "
                           f"WHERE `Value` = {sql_text(placeholder)}")
        for file_id, file_version, language in piece.versions:
            queries.append(f"UPDATE `File` SET `Version` = {sql_text(file_version)}, "
                           f"`Language` = {sql_text(language)} "
                           f"WHERE `File` = {sql_text(file_id)}")
            queries.append(f"DELETE FROM `MsiFileHash` WHERE `File_` = {sql_text(file_id)}")
    command = ["msibuild", str(partial), "-i", str(codepage_table)]
    for query in queries:
        command += ["-q", query]
    run(command)
    check = run(["msiinfo", "export", str(partial), "Registry"])
    if "ORVANE-NON-ASCII" in check:
        raise PackagingError("a placeholder was left in the Registry table")
    written = run(["msiinfo", "export", str(partial), "Upgrade"]).replace("\r", "").split("\n")
    missing = [row for row in upgrade_rows if row not in written]
    if missing:
        raise PackagingError(f"Upgrade rows not written: {missing}")
    if args.sign:
        # Last: any change to the database after this would break the signature.
        sign(partial, f"{product.strings['ProductName']} {version} ({trees[0].arch})")
    partial.rename(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tree", help="Windows build tree of the package")
    parser.add_argument("tree32", nargs="?", help="32-bit build tree (64-bit packages)")
    target = parser.add_mutually_exclusive_group()
    target.add_argument("--out", help="the .msi file to write")
    target.add_argument("--out-dir", help="the folder to write Orvane-<version>-<arch>.msi "
                        "into (default: TREE/packages)")
    parser.add_argument("--work", help="folder for the staged trees (default: TREE/packaging)")
    parser.add_argument("--version", help="the version the package must have")
    parser.add_argument("--sign", action="store_true",
                        help="sign the library, kvdump.exe and the package (packaging/sign.sh)")
    parser.add_argument("--dry-run", action="store_true",
                        help="print where the package and the staged trees would go, and stop")
    args = parser.parse_args()
    try:
        dry_run(args) if args.dry_run else build(args)
    except PackagingError as error:
        print(f"make-msi.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
