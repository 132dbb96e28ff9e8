#!/usr/bin/env bash
# The 32-bit and the 64-bit Orvane.dll side by side in one win64 prefix, each in a folder
# of its own (Program Files and Program Files (x86)), both registered: a client of each
# bitness gets the DLL of its own bitness by ProgID and drives it through IDispatch,
# cscript of each bitness runs the JScript client, and unregistering either build
# leaves the other fully working. At the end nothing of either is left in the registry.
#   sidebyside.sh <wine-run.sh> <prefix> <x64-bin> <x86-bin>
set -euo pipefail
wine_run=$1
prefix=$2
bin64=$3
bin32=$4

if [ ! -f "$bin32/Orvane.dll" ] || [ ! -f "$bin32/sidebyside_client.exe" ]; then
  echo "the 32-bit build is missing ($bin32): build the windows preset for the other half"
  exit 77
fi

clsid='{3212DB28-7051-4D55-9293-56BB0B330A50}'
iid='{592CCA62-02D7-4EA2-A855-AD294ED88F35}'
libid='{304D66EC-4F7E-4334-97C8-E1A773128EBC}'
appid='{6CE75CA4-EDCF-4C1B-8B99-C7E111580BFC}'

win() { "$wine_run" --prefix "$prefix" "$@" | tr -d '\r'; }
# The prefix exists once the first program has run in it.
win cmd /c exit
dir64='C:\Program Files\Orvane'
dir32='C:\Program Files (x86)\Orvane'
unix64="$prefix/drive_c/Program Files/Orvane"
unix32="$prefix/drive_c/Program Files (x86)/Orvane"

# A run that stopped half-way may have left registrations behind.
if [ -f "$unix64/Orvane.dll" ]; then win regsvr32 /u /s "$dir64\\Orvane.dll" || true; fi
if [ -f "$unix32/Orvane.dll" ]; then win --32 regsvr32 /u /s "$dir32\\Orvane.dll" || true; fi
rm -rf "$unix64" "$unix32"
mkdir -p "$unix64" "$unix32"
cp "$bin64"/Orvane.dll "$bin64"/lib*.dll "$unix64/"
cp "$bin32"/Orvane.dll "$bin32"/lib*.dll "$unix32/"

failures=0
step() { echo; echo "== $*"; }
expect() {  # expect <what> <command...>: the command must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
register64() { win regsvr32 /s "$dir64\\Orvane.dll"; }
register32() { win --32 regsvr32 /s "$dir32\\Orvane.dll"; }
unregister64() { win regsvr32 /u /s "$dir64\\Orvane.dll"; }
unregister32() { win --32 regsvr32 /u /s "$dir32\\Orvane.dll"; }
client64() { win "$bin64/sidebyside_client.exe" "$1"; }
client32() { win "$bin32/sidebyside_client.exe" "$1"; }

# What registration_client.js prints (the package tests expect the same).
script_expected=$(cat "$(dirname "${BASH_SOURCE[0]}")/registration_client.expected")
script_js=$(win winepath -w "$bin64/registration_client.js")
cscript_as() {  # cscript_as --32|--64
  local out
  out=$(win "$1" cscript //nologo "$script_js")
  echo "$out" | sed "s/^/cscript $1: /"
  [ "$out" = "$script_expected" ]
}
registered() {  # registered KEY [/reg:32|/reg:64]: the key exists under HKEY_CLASSES_ROOT
  win reg query "HKCR\\$1" ${2:-} >/dev/null 2>&1
}
absent() { ! registered "$@"; }
typelib_for() {  # typelib_for win32|win64|both: the platforms the type library is registered for
  case $1 in
    both) registered "TypeLib\\$libid\\1.0\\0\\win32" && registered "TypeLib\\$libid\\1.0\\0\\win64" ;;
    win32) registered "TypeLib\\$libid\\1.0\\0\\win32" && absent "TypeLib\\$libid\\1.0\\0\\win64" ;;
    win64) registered "TypeLib\\$libid\\1.0\\0\\win64" && absent "TypeLib\\$libid\\1.0\\0\\win32" ;;
  esac
}

step "both builds registered, each in its own folder"
expect "regsvr32 (64-bit) of the 64-bit DLL" register64
expect "regsvr32 (32-bit) of the 32-bit DLL" register32
expect "the type library is registered for win32 and win64" typelib_for both
expect "a 64-bit client gets the 64-bit DLL" client64 "$dir64"
expect "a 32-bit client gets the 32-bit DLL" client32 "$dir32"
expect "64-bit cscript runs the JScript client" cscript_as --64
expect "32-bit cscript runs the JScript client" cscript_as --32

step "the 64-bit DLL unregistered: the 32-bit one works on"
expect "regsvr32 /u of the 64-bit DLL" unregister64
expect "a 32-bit client still gets the 32-bit DLL" client32 "$dir32"
expect "32-bit cscript still runs the JScript client" cscript_as --32
expect "a 64-bit client finds no filer" client64 none
expect "the type library stays registered for win32 only" typelib_for win32

step "the 64-bit DLL registered again, the 32-bit one unregistered: the 64-bit one works on"
expect "regsvr32 of the 64-bit DLL" register64
expect "regsvr32 /u of the 32-bit DLL" unregister32
expect "a 64-bit client still gets the 64-bit DLL" client64 "$dir64"
expect "64-bit cscript still runs the JScript client" cscript_as --64
expect "a 32-bit client finds no filer" client32 none
expect "the type library stays registered for win64 only" typelib_for win64

step "both unregistered: nothing of either is left, in either registry view"
expect "regsvr32 /u of the 64-bit DLL" unregister64
for key in "CLSID\\$clsid" "Interface\\$iid"; do
  for view in 64 32; do
    expect "no HKCR\\$key in the $view-bit view" absent "$key" /reg:$view
  done
done
for key in "Orvane.KvIStreamFiler" "Orvane.KvIStreamFiler.1" "AppID\\$appid" "AppID\\Orvane.DLL" \
           "TypeLib\\$libid"; do
  expect "no HKCR\\$key" absent "$key"
done

echo
if [ "$failures" -ne 0 ]; then
  echo "side by side: $failures check(s) failed"
  exit 1
fi
echo "side by side: every check passed"
