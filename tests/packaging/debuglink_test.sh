#!/usr/bin/env bash
# The shipped Orvane.dll is stripped and finds its debug information in the file that its
# .gnu_debuglink names: an exported function's address in the DLL resolves to its source
# file and function through that file, and to nothing without it.
#   debuglink_test.sh <objdump> <addr2line> <folder with Orvane.dll and Orvane.dll.debug>...
set -euo pipefail
objdump=$1
addr2line=$2
shift 2
cxxfilt=${objdump%objdump}c++filt

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "PASS $*"; }

# The address (image base + RVA) of an exported function, read from the export table.
export_address() {
  local dll=$1 name=$2 found
  found=$("$objdump" -p "$dll" | awk -v name="$name" '
    /^ImageBase/ { base = $2 }
    /^Export Address Table -- Ordinal Base/ { in_eat = 1; next }
    in_eat && /^\t\[ *[0-9]+\] \+base\[/ {
      line = $0; sub(/^\t\[ */, "", line); i = line + 0
      sub(/^.*\] /, "", line); split(line, parts, " "); rva[i] = parts[1]
      next }
    in_eat && !/^\t/ { in_eat = 0 }
    /^\[Ordinal\/Name Pointer\] Table/ { in_names = 1; next }
    in_names && /^\t\[/ {
      line = $0; sub(/^\t\[ */, "", line); i = line + 0; sub(/^[0-9]+\] /, "", line)
      if (line == name) found = i
      next }
    in_names { in_names = 0 }
    END { if (found == "" || !(found in rva)) exit 1; print base, rva[found] }') || return 1
  set -- $found
  printf '0x%x\n' $((16#$1 + 16#$2))
}

for folder in "$@"; do
  dll=$folder/Orvane.dll
  debug=$folder/Orvane.dll.debug
  echo "== $folder"
  if "$objdump" -h "$dll" | grep -q '\.debug_info'; then
    fail "$dll still holds debug information"
  else
    pass "$dll holds no debug information"
  fi
  link=$("$objdump" -s -j .gnu_debuglink "$dll" 2>/dev/null | grep -a -c 'Orvane.dll.debug' || true)
  if [ "$link" -ge 1 ]; then pass ".gnu_debuglink names Orvane.dll.debug"; else fail "no .gnu_debuglink"; fi
  if "$objdump" -h "$debug" | grep -q '\.debug_info'; then
    pass "Orvane.dll.debug holds the debug information"
  else
    fail "Orvane.dll.debug holds no debug information"
  fi

  # (export name, expected function, expected source file)
  while IFS='|' read -r name function source; do
    address=$(export_address "$dll" "$name") || { fail "$name is not exported"; continue; }
    resolved=$("$addr2line" -f -C -e "$dll" "$address" | tr '\n' '|')
    # A 32-bit symbol has lost its leading underscore with the platform's own prefix, so
    # addr2line leaves it mangled: demangled here.
    case "$resolved" in
      ZN*) resolved="$(echo "_${resolved%%|*}" | "$cxxfilt" -n)|${resolved#*|}" ;;
    esac
    case "$resolved" in
      "$function"*"|"*"/$source:"[0-9]*) pass "$name at $address: $resolved" ;;
      *) fail "$name at $address resolved to '$resolved', expected $function in $source" ;;
    esac
    # Without the debug file nothing is known about the address.
    scratch=$(mktemp -d)
    cp "$dll" "$scratch/Orvane.dll"
    alone=$("$addr2line" -f -C -e "$scratch/Orvane.dll" "$address" | tr '\n' '|')
    rm -rf "$scratch"
    case "$alone" in
      "??|??:"*) pass "$name unresolved without Orvane.dll.debug" ;;
      *) fail "$name resolved without Orvane.dll.debug: '$alone'" ;;
    esac
  done <<'EOF'
DllGetClassObject|DllGetClassObject|module/dllmain.cpp
_ZN11CKvPathInfo8getDriveEPKc|CKvPathInfo::getDrive(char const*)|pathinfo/pathinfo.cpp
EOF
done

[ "$failures" -eq 0 ]
