#!/usr/bin/env bash
# A shipped Orvane.dll finds its way to its sources through the Orvane.pdb beside it:
#
# - the DLL holds no DWARF and no symbol table of its own;
# - its debug directory has one CodeView (RSDS) entry, which names the PDB by its file name
#   alone (no build folder) with the GUID and age that the PDB beside it has;
# - every exported function (each export whose address is in .text) resolves with
#   llvm-symbolizer to its own name (or, for an alias, to the name of another export at the
#   same address) and to a line of a source file in the folder of its class;
# - the same DLL without its PDB resolves none of them.
#
# Every folder after the first must hold the first one's Orvane.dll and Orvane.pdb byte for
# byte (an install tree or a package's stage holds the build that the tests ran).
#
# Further programs given with --program (kvdump.exe, regscript_tree.exe) are checked for
# the debug entry alone: it names their own PDB beside them, with its GUID and age.
#
#   pdb_test.sh <llvm version> [--program <exe>]... <folder with Orvane.dll and Orvane.pdb>...
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
v=$1
shift
readobj=llvm-readobj-$v pdbutil=llvm-pdbutil-$v symbolizer=llvm-symbolizer-$v
cxxfilt=llvm-cxxfilt-$v

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "PASS $*"; }

# check_debug_entry <image> <pdb name>: one CodeView entry naming <pdb name> beside the image,
# with that file's GUID and age.
check_debug_entry() {
  local image=$1 pdb_name=$2 entries name guid age pdb_guid pdb_age
  entries=$("$readobj" --coff-debug-directory "$image")
  name=$(awk '/PDBFileName:/ { print $2 }' <<<"$entries")
  guid=$(awk '/PDBGUID:/ { print $2 }' <<<"$entries")
  age=$(awk '/PDBAge:/ { print $2 }' <<<"$entries")
  if [ "$(grep -c 'Type: CodeView' <<<"$entries")" != 1 ] || [ "$name" != "$pdb_name" ]; then
    fail "$image: expected one CodeView entry naming '$pdb_name', got:"
    echo "$entries"
    return
  fi
  pass "$(basename "$image")'s debug directory names '$name' (no folder), GUID $guid, age $age"
  local pdb
  pdb=$(dirname "$image")/$pdb_name
  if [ ! -f "$pdb" ]; then fail "no $pdb_name beside $image"; return; fi
  pdb_guid=$("$pdbutil" dump --summary "$pdb" | awk '/GUID:/ { print $2 }')
  pdb_age=$("$pdbutil" dump --summary "$pdb" | awk '/Age:/ { print $2 }')
  if [ "$pdb_guid" = "$guid" ] && [ "$pdb_age" = "$age" ]; then
    pass "$pdb_name beside it has the same GUID and age"
  else
    fail "$pdb has GUID $pdb_guid age $pdb_age, the image names $guid age $age"
  fi
}

# The folder of the sources that define a class's members, by the demangled name.
folder_of() {
  case "$1" in
    Dll*) echo module ;;
    CKvGlobalData::*) echo globaldata ;;
    CKvPathInfo::*) echo pathinfo ;;
    CKvColIndexMap::*) echo color ;;
    CKvTlsIndex::* | CKv*Exception::*) echo support ;;
    *) echo unknown ;;
  esac
}

programs=()
while [ "${1:-}" = --program ]; do
  programs+=("$2")
  shift 2
done
for program in "${programs[@]}"; do
  echo "== $program"
  check_debug_entry "$program" "$(basename "${program%.exe}").pdb"
done

first=${1:-}
for folder in "$@"; do
  dll=$folder/Orvane.dll
  echo "== $dll"
  if [ "$folder" != "$first" ]; then
    if cmp -s "$dll" "$first/Orvane.dll" && cmp -s "$folder/Orvane.pdb" "$first/Orvane.pdb"; then
      pass "Orvane.dll and Orvane.pdb are those of $first"
    else
      fail "Orvane.dll or Orvane.pdb differ from those of $first"
    fi
  fi
  sections=$("$readobj" --sections "$dll")
  if grep -q 'Name: \.debug_' <<<"$sections"; then fail "$dll holds DWARF sections"
  else pass "Orvane.dll holds no DWARF"; fi
  symbols=$("$readobj" --file-headers "$dll" | awk '/SymbolCount:/ { print $2 }')
  if [ "$symbols" = 0 ]; then pass "Orvane.dll holds no symbol table"
  else fail "Orvane.dll holds a symbol table of $symbols symbols"; fi
  check_debug_entry "$dll" Orvane.pdb

  # The exports in .text: address (image base + RVA) and demangled name, one per line.
  base=$("$readobj" --file-headers "$dll" | awk '/ImageBase:/ { print $2 }')
  read -r text_start text_size < <(awk '
    /Name: / { name = $2 }
    /VirtualSize:/ { size = $2 }
    /VirtualAddress:/ && name == ".text" { print $2, size; exit }' <<<"$sections")
  "$readobj" --coff-exports "$dll" | awk '/Name:/ { name = $2 } /RVA:/ { print $2, name }' |
    while read -r rva name; do
      if (( rva >= text_start && rva < text_start + text_size )); then
        printf '0x%x %s\n' $((base + rva)) "$("$cxxfilt" "$name")"
      fi
    done >"$folder/pdb-test-exports.txt"
  count=$(wc -l <"$folder/pdb-test-exports.txt")
  [ "$count" -ge 60 ] || fail "only $count exported functions found in .text"

  cut -d' ' -f1 "$folder/pdb-test-exports.txt" |
    "$symbolizer" --obj="$dll" --no-inlines | paste - - - >"$folder/pdb-test-resolved.txt"
  resolved_all=1
  while IFS= read -r -u 3 line && IFS=$'\t' read -r -u 4 function location _; do
    address=${line%% *}
    name=${line#* }
    # An alias shares its address with the export whose name the PDB keeps.
    same_address=$(awk -v a="$address" '$1 == a { sub(/^[^ ]+ /, ""); print }' \
      "$folder/pdb-test-exports.txt")
    folder_name=$(folder_of "$name")
    if ! grep -qxF -- "$function" <<<"$same_address"; then
      fail "$name at $address resolved to the function '$function'"
      resolved_all=
    elif ! [[ "$location" =~ ^/orvane/$folder_name/[a-z_]+\.cpp:[1-9][0-9]*: ]]; then
      fail "$name at $address resolved to '$location', expected a line of /orvane/$folder_name/"
      resolved_all=
    fi
  done 3<"$folder/pdb-test-exports.txt" 4<"$folder/pdb-test-resolved.txt"
  if [ -n "$resolved_all" ]; then
    pass "all $count exported functions resolve to their name and a line of their folder's sources"
    grep -m1 'getDrive' "$folder/pdb-test-resolved.txt" | sed 's/^/     e.g. /'
  fi

  # Without the PDB, nothing resolves.
  scratch=$(mktemp -d)
  cp "$dll" "$scratch/Orvane.dll"
  known=$(cut -d' ' -f1 "$folder/pdb-test-exports.txt" |
          "$symbolizer" --obj="$scratch/Orvane.dll" --no-inlines 2>/dev/null | paste - - - |
          grep -vc $'^??\t??:0:0' || true)
  rm -rf "$scratch"
  if [ "$known" = 0 ]; then pass "without Orvane.pdb none of them resolves"
  else fail "without Orvane.pdb $known of them resolve"; fi
  rm -f "$folder/pdb-test-exports.txt" "$folder/pdb-test-resolved.txt"
done

[ "$failures" -eq 0 ]
