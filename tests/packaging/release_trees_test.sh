#!/usr/bin/env bash
# scripts/release.sh --trees refuses, before it writes anything, trees that do not belong
# in their places (the current 32-bit release, the earlier release, the current 64-bit
# release): the same tree twice, a tree of the other release or bitness, an earlier
# release that is not below the current one, a folder that is no build tree. Each refusal
# exits non-zero with its message and leaves no release, partial or work folder. (The
# release itself, from the right trees: release_signed.)
#
#   release_trees_test.sh <source dir> <work dir> <tree x86> <tree earlier> <tree x64>
set -euo pipefail
source_dir=$1
work=$2
x86=$3 earlier=$4 x64=$5
. "$source_dir/scripts/ownfolder.sh"
own_folder_fresh "$work"
failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# A tree that says it is the earlier release but holds the current release's library.
fake=$work/fake-earlier
mkdir -p "$fake/bin"
sed 's/^ORVANE_EARLIER_RELEASE:BOOL=.*/ORVANE_EARLIER_RELEASE:BOOL=ON/' "$x86/CMakeCache.txt" \
  >"$fake/CMakeCache.txt"
grep -q '^ORVANE_EARLIER_RELEASE:BOOL=ON' "$fake/CMakeCache.txt" ||
  echo 'ORVANE_EARLIER_RELEASE:BOOL=ON' >>"$fake/CMakeCache.txt"
cp "$x86/bin/Orvane.dll" "$fake/bin/"
# Another build of the current 32-bit release (its settings and library).
copy=$work/copy-x86
mkdir -p "$copy/bin"
cp "$x86/CMakeCache.txt" "$copy/"
cp "$x86/bin/Orvane.dll" "$copy/bin/"
mkdir -p "$work/not-a-tree"

# what | expected text of the message | the three trees
cases=(
  "the same tree twice|the same tree as the x86 current one|$x86 $x86 $x64"
  "the current release as the earlier one|a build of the current release|$x86 $x64 $x64"
  "the earlier release in the current x86 place|a build of the earlier release|$earlier $x86 $x64"
  "a 32-bit tree in the x64 place|its Orvane.dll is for x86|$x86 $earlier $copy"
  "the 64-bit tree in the x86 place|its Orvane.dll is for x64|$x64 $earlier $x86"
  "an earlier release not below the current one|not below|$x86 $fake $x64"
  "a folder that is no build tree|not a configured build tree|$x86 $work/not-a-tree $x64"
)
for case in "${cases[@]}"; do
  IFS='|' read -r what message given <<<"$case"
  read -r -a given <<<"$given"
  code=0
  env -u ORVANE_SIGN_PFX bash "$source_dir/scripts/release.sh" --unsigned --trees "${given[@]}" \
    --out "$work/release" >"$work/log" 2>&1 || code=$?
  if [ "$code" != 0 ] && grep -qF -e "$message" "$work/log" && [ ! -e "$work/release" ] &&
     [ ! -e "$work/release.partial" ] && [ ! -e "$work/release.work" ]; then
    pass "$what: refused, exit $code ($(grep -F -e "$message" "$work/log" | head -1))"
  else
    fail "$what: expected a refusal with '$message' and nothing written, exit $code:"
    cat "$work/log"
    ls -A "$work"
  fi
done

if [ "$failures" -eq 0 ]; then echo "== all checks passed"; own_folder_remove "$work"; exit 0; fi
echo "== $failures checks failed (files in $work)"
exit 1
