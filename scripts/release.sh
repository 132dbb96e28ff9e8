#!/usr/bin/env bash
# Builds everything a release ships into one folder (build/release unless --out names
# another):
#
#   Orvane-<version>-x86.msi       the current release, 32-bit            (build/windows)
#   Orvane-<earlier>-x86.msi       the earlier release, 32-bit            (build/windows-earlier)
#   Orvane-<version>-x64.msi       the current release for 64-bit Windows (build/windows-x64
#                                  with build/windows)
#   Orvane-<version>-debug.zip     the PDBs of Orvane.dll and kvdump.exe of each package, in
#                                  the layout of a symbol store: Orvane.pdb/<GUID><age>/Orvane.pdb
#   Orvane-<version>.spdx.json     the SPDX 2.3 document of every file shipped: each package's
#                                  and the archive's files, with SHA-1 and SHA-256, origin
#                                  (ours, or a Debian package and its version) and licence
#   SHA256SUMS                     the SHA-256 of every other file of the folder
#
#   bash scripts/release.sh [--unsigned] [--no-build | --trees X86 EARLIER X64] [--out DIR]
#
# Signing: with ORVANE_SIGN_PFX and ORVANE_SIGN_PASSWORD_FILE set (and optionally
# ORVANE_SIGN_TIMESTAMP_URL; see packaging/sign.sh), our own PE files (Orvane.dll of each
# build, kvdump.exe) are signed before they are packed, then each package. The C++
# runtime DLLs are the toolchain's and are not signed; the debug archive and SHA256SUMS
# are not PE files (the checksums cover the archive). The build trees' own files are never
# changed: signing works on staged copies.
#
# Without ORVANE_SIGN_PFX the release is refused, unless --unsigned asks for an unsigned
# one, which it then says at its start and its end.
#
# --no-build packages the three trees as they are (they must be built), --trees three
# other built trees (the tests do, from coverage trees too); otherwise the three presets
# (build/windows, build/windows-earlier, build/windows-x64) are configured and built first.
# Each tree must be of its place (the current release for 32-bit Windows, the earlier
# release, the current release for 64-bit Windows, by its settings and its Orvane.dll's
# machine and version) and none given twice; otherwise nothing is written. The folder is put together as DIR.partial
# and renamed to DIR when complete, so a failed release leaves no folder that looks
# finished; the staged trees are in DIR.work, removed after success.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  echo "usage: release.sh [--unsigned] [--no-build | --trees X86 EARLIER X64] [--out DIR]" >&2
  exit 2
}
unsigned=
build=1
out=$root/build/release
presets=(windows windows-earlier windows-x64)
trees=("$root/build/windows" "$root/build/windows-earlier" "$root/build/windows-x64")
while [ $# -gt 0 ]; do
  case "$1" in
    --unsigned) unsigned=1; shift ;;
    --no-build) build=; shift ;;
    --trees) [ $# -ge 4 ] || usage
             trees=("$(realpath "$2")" "$(realpath "$3")" "$(realpath "$4")"); build=; shift 4 ;;
    --out) [ $# -ge 2 ] || usage
           out=$(realpath -m "$2"); shift 2 ;;
    *) usage ;;
  esac
done

. scripts/ownfolder.sh
# An earlier release of this script, known by the manifest it wrote: SHA256SUMS, the
# Orvane-* files it names with those sums, nothing else.
is_release_folder() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ -f "$1/SHA256SUMS" ] || return 1
  local name
  while IFS= read -r name; do
    [ "$name" = SHA256SUMS ] && continue
    case "$name" in Orvane-*) ;; *) return 1 ;; esac
    sed 's/^[0-9a-f]*  //' "$1/SHA256SUMS" | grep -qxF -- "$name" || return 1
  done < <(ls -A -- "$1")
  (cd "$1" && sha256sum --check --quiet --status SHA256SUMS)
}
is_empty_folder() { [ -d "$1" ] && [ ! -L "$1" ] && [ -z "$(ls -A -- "$1")" ]; }
# Stops the release, before it changes anything, unless DIR is missing or this script's
# (its mark, or an earlier release); with "empty", an empty folder is accepted too.
check_own() {  # <dir> [empty]
  [ -e "$1" ] || [ -L "$1" ] || return 0
  own_folder_is_ours "$1" || is_release_folder "$1" && return 0
  [ "${2:-}" = empty ] && is_empty_folder "$1" && return 0
  echo "release.sh: $1 exists and is not a release folder: remove it or choose another" >&2
  exit 2
}
remove_own() { check_own "$1" && rm -rf -- "$1"; }
# The folder is filled or replaced at the end, and DIR.partial and DIR.work are this
# script's.
check_own "$out" empty
check_own "$out.partial"
check_own "$out.work"

unsigned_warning() {
  echo "WARNING: this release is NOT SIGNED: Windows shows \"Unknown publisher\" for its" \
    "packages, SmartScreen warns, and AppLocker or WDAC policies may block its DLLs." >&2
}
if [ -n "$unsigned" ]; then
  if [ -n "${ORVANE_SIGN_PFX:-}" ]; then
    echo "release.sh: ORVANE_SIGN_PFX is set and --unsigned given: choose one" >&2
    exit 2
  fi
  unsigned_warning
elif [ -z "${ORVANE_SIGN_PFX:-}" ]; then
  echo "release.sh: no certificate: set ORVANE_SIGN_PFX and ORVANE_SIGN_PASSWORD_FILE" \
    "(docs/guide.md, \"Making a signed release\"), or ask for an unsigned release with --unsigned" >&2
  exit 2
else
  bash packaging/sign.sh --check
  [ -n "${ORVANE_SIGN_TIMESTAMP_URL:-}" ] ||
    echo "note: no ORVANE_SIGN_TIMESTAMP_URL: the signatures carry no timestamp and stop" \
      "verifying when the certificate expires" >&2
fi

if [ -n "$build" ]; then
  bash scripts/setup.sh
  for preset in "${presets[@]}"; do
    echo "== building $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
  done
fi

# The interpreter that the build found for the packaging scripts (one with pefile).
python=$(sed -n 's/^ORVANE_PACKAGING_PYTHON:[A-Z]*=//p' "${trees[0]}/CMakeCache.txt" 2>/dev/null)
[ -n "$python" ] || { echo "release.sh: ${trees[0]} is not a configured build tree" >&2; exit 1; }

# Each tree in its place, before anything is written: the current release for 32-bit
# Windows, the earlier release (32-bit), the current release for 64-bit Windows, each
# known by its build's settings (ORVANE_EARLIER_RELEASE) and by its built Orvane.dll
# (machine and version resource, read with pefile); the two current trees of one version,
# the earlier one below it; no tree twice.
places=("x86 current" "x86 earlier" "x64 current")
declare -A seen=()
versions=()
for i in 0 1 2; do
  tree=${trees[$i]} place=${places[$i]}
  refuse() { echo "release.sh: $tree, given as the $place release: $*" >&2; exit 2; }
  [ -f "$tree/CMakeCache.txt" ] || refuse "not a configured build tree (no CMakeCache.txt)"
  [ -z "${seen[$tree]:-}" ] ||
    refuse "the same tree as the ${seen[$tree]} one: each place needs a tree of its own"
  seen[$tree]=$place
  [ -f "$tree/bin/Orvane.dll" ] || refuse "no bin/Orvane.dll: build the tree first"
  earlier=$(sed -n 's/^ORVANE_EARLIER_RELEASE:BOOL=//p' "$tree/CMakeCache.txt")
  case "$earlier" in ON | TRUE | 1) kind=earlier ;; *) kind=current ;; esac
  facts=$("$python" - "$tree/bin/Orvane.dll" <<'PY'
import sys
import pefile
image = pefile.PE(sys.argv[1])
fixed = getattr(image, "VS_FIXEDFILEINFO", None)
machine = {0x14C: "x86", 0x8664: "x64"}.get(image.FILE_HEADER.Machine, "unknown")
version = "none" if not fixed else ".".join(
    str(n) for n in (fixed[0].ProductVersionMS >> 16, fixed[0].ProductVersionMS & 0xFFFF,
                     fixed[0].ProductVersionLS >> 16, fixed[0].ProductVersionLS & 0xFFFF))
print(machine, version)
PY
  ) || refuse "its bin/Orvane.dll cannot be read"
  machine=${facts% *} version=${facts#* }
  [ "$kind" = "${place#* }" ] ||
    refuse "a build of the $kind release (ORVANE_EARLIER_RELEASE=${earlier:-OFF})"
  [ "$machine" = "${place% *}" ] || refuse "its Orvane.dll is for $machine"
  versions[$i]=$version
done
if [ "${versions[0]}" != "${versions[2]}" ]; then
  echo "release.sh: the current release's trees differ in version: ${trees[0]} ${versions[0]}," \
    "${trees[2]} ${versions[2]}" >&2
  exit 2
fi
if [ "${versions[1]}" = "${versions[0]}" ] ||
   [ "$(printf '%s\n' "${versions[1]}" "${versions[0]}" | sort -V | head -1)" != "${versions[1]}" ]; then
  echo "release.sh: the earlier release's tree ${trees[1]} has version ${versions[1]}, not below" \
    "the current release's ${versions[0]}" >&2
  exit 2
fi
echo "== trees: ${versions[0]} x86 ${trees[0]}, ${versions[1]} x86 ${trees[1]}, ${versions[2]} x64 ${trees[2]}"

partial=$out.partial
work=$out.work
remove_own "$partial"
remove_own "$work"
own_folder_fresh "$partial"
own_folder_fresh "$work"

sign_option=()
[ -n "$unsigned" ] || sign_option=(--sign)

# package <name> <tree> [<32-bit tree>]: the package, into the folder; prints its file name.
package() {
  local name=$1 msi
  mkdir -p "$work/$name/out"
  "$python" packaging/make-msi.py "${@:2}" --out-dir "$work/$name/out" --work "$work/$name" \
    "${sign_option[@]}" >&2
  msi=$(cd "$work/$name/out" && ls -- *.msi)
  mv "$work/$name/out/$msi" "$partial/"
  echo "$msi"
}

echo "== packages"
x86=$(package x86 "${trees[0]}")
earlier=$(package earlier "${trees[1]}")
x64=$(package x64 "${trees[2]}" "${trees[0]}")
echo "$x86, $earlier, $x64"

# The PDBs of every staged (and signed) Orvane.dll and kvdump.exe, in the layout of a symbol
# store (packaging/symbol-store.py checks that each one is the PDB its image names).
version=${x86#Orvane-}
version=${version%-x86.msi}
debug=Orvane-$version-debug.zip
echo "== $debug"
llvm_version=$(sed -n 's/^ORVANE_LLVM_TOOLS_VERSION:INTERNAL=//p' "${trees[0]}/CMakeCache.txt")
[ -n "$llvm_version" ] || { echo "release.sh: ${trees[0]} is not built with LLVM (cmake/llvm-*.cmake)" >&2; exit 1; }
pdbutil=llvm-pdbutil-$llvm_version
images=()
while IFS= read -r -d '' image; do images+=("$image"); done < <(
  find "$work"/x86/stage-* "$work"/earlier/stage-* "$work"/x64/stage-* \
    \( -name Orvane.dll -o -name kvdump.exe \) -print0 | sort -z)
"$python" packaging/symbol-store.py --pdbutil "$pdbutil" "$partial/$debug" "${images[@]}" |
  sed 's/^/   /'

# Every file the release ships, with its checksums, origin and licence (SPDX 2.3).
echo "== Orvane-$version.spdx.json"
created=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
mkdir "$work/spdx"
"$python" packaging/spdx.py --release "$partial" --version "$version" --created "$created" \
  --work "$work/spdx" --tree "${trees[0]}=${versions[0]}" --tree "${trees[1]}=${versions[1]}" \
  --tree "${trees[2]}=${versions[2]}" |
  sed 's/^/   /'

echo "== SHA256SUMS"
(
  cd "$partial"
  rm -f "$ORVANE_MADE"
  find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | xargs sha256sum -- >"$work/SHA256SUMS"
  mv "$work/SHA256SUMS" SHA256SUMS
  sha256sum --check --quiet SHA256SUMS
)

if is_empty_folder "$out"; then
  # An empty folder given as --out is filled, not replaced.
  mv -- "$partial"/* "$out"/
  rmdir -- "$partial"
else
  remove_own "$out"
  mv -- "$partial" "$out"
fi
own_folder_remove "$work"
echo "== release in $out:"
(cd "$out" && ls -l | tail -n +2)
if [ -n "$unsigned" ]; then
  unsigned_warning
else
  echo "signed: Orvane.dll of each package (32-bit and 64-bit), kvdump.exe, and the three packages"
  echo "not signed: the C++ runtime DLLs (the toolchain's), $debug and SHA256SUMS (not PE files;" \
    "SHA256SUMS lists the archive's checksum)"
fi
