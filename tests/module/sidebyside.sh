#!/usr/bin/env bash
# The 32-bit and the 64-bit Orvane.dll side by side in one win64 prefix, each in a folder
# of its own (Program Files and Program Files (x86)), each registered with the regsvr32 of
# its bitness. A client of each bitness (sidebyside_client) gets the DLL of its own
# bitness by ProgID, drives it through IDispatch and uses it through proxies between
# apartments; cscript of each bitness runs the JScript client. Unregistering either build
# leaves the other fully working, marshalling included; a build whose file is gone does
# not keep the shared keys alive; a library loaded by path in a process whose platform
# has no type library registered refuses IDispatch. At the end nothing of either is left
# in the registry.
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

sys64="$prefix/drive_c/windows/system32"
dirsys='C:\windows\system32'
copied64=(Orvane.dll $(cd "$bin64" && ls lib*.dll))

# A run that stopped half-way may have left registrations and files behind.
[ -d "$unix32.gone" ] && rm -rf "$unix32" && mv "$unix32.gone" "$unix32"
if [ -f "$sys64/Orvane.dll" ]; then win regsvr32 /u /s "$dirsys\\Orvane.dll" || true; fi
if [ -f "$unix64/Orvane.dll" ]; then win regsvr32 /u /s "$dir64\\Orvane.dll" || true; fi
if [ -f "$unix32/Orvane.dll" ]; then win --32 regsvr32 /u /s "$dir32\\Orvane.dll" || true; fi
for f in "${copied64[@]}"; do rm -f "$sys64/$f"; done
for view in 64 32; do win reg delete "HKCR\\CLSID\\$clsid" /f /reg:$view >/dev/null 2>&1 || true; done
rm -rf "$unix64" "$unix32"
mkdir -p "$unix64" "$unix32"
cp "$bin64"/Orvane.dll "$bin64"/lib*.dll "$unix64/"
cp "$bin32"/Orvane.dll "$bin32"/lib*.dll "$unix32/"

logs=$prefix/../sidebyside-logs
rm -rf "$logs"
mkdir -p "$logs"
failures=0
step() { echo; echo "== $*"; }
expect() {  # expect <what> <command...>: the command must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
register64() { win regsvr32 /s "${1:-$dir64}\\Orvane.dll"; }
register32() { win --32 regsvr32 /s "$dir32\\Orvane.dll"; }
unregister64() { win regsvr32 /u /s "${1:-$dir64}\\Orvane.dll"; }
unregister32() { win --32 regsvr32 /u /s "$dir32\\Orvane.dll"; }
client() {  # client 64|32 <mode> [argument]: sidebyside_client, its output in a log
  local bin=$bin64 log
  [ "$1" = 32 ] && bin=$bin32
  log=$logs/client$1-$2-$((++client_runs)).txt
  if win "$bin/sidebyside_client.exe" "${@:2}" >"$log" 2>&1; then
    grep -E '^\[  PASSED  \]' "$log" | sed "s/^/   $1-bit $2: /"
    return 0
  fi
  grep -E '^\[  FAILED  \]|Failure|Expected|Which is|actual|Value of' "$log" | head -30 | sed 's/^/   /'
  return 1
}
client_runs=0
client64() { client 64 "$@"; }
client32() { client 32 "$@"; }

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
# The interface key in both views, as the system's type-library registration writes it:
# the automation marshaler as proxy, and the type library.
interface_keys() {
  local view out
  for view in 64 32; do
    out=$(win reg query "HKCR\\Interface\\$iid\\ProxyStubClsid32" /reg:$view 2>/dev/null) &&
      grep -qi '{00020424-0000-0000-C000-000000000046}' <<<"$out" &&
      out=$(win reg query "HKCR\\Interface\\$iid\\TypeLib" /reg:$view 2>/dev/null) &&
      grep -qi "$libid" <<<"$out" || return 1
  done
}
# Nothing of the shared registration: ProgIDs, AppID, type library, and the interface
# key in either view.
no_shared_keys() {
  local key
  for key in "Orvane.KvIStreamFiler" "Orvane.KvIStreamFiler.1" "AppID\\$appid" "AppID\\Orvane.DLL" \
             "TypeLib\\$libid"; do
    registered "$key" && { echo "   left: HKCR\\$key"; return 1; }
  done
  for view in 64 32; do
    registered "Interface\\$iid" /reg:$view && { echo "   left: Interface in the $view-bit view"; return 1; }
  done
  return 0
}

step "both builds registered, each in its own folder"
expect "regsvr32 (64-bit) of the 64-bit DLL" register64
expect "regsvr32 (32-bit) of the 32-bit DLL" register32
expect "the type library is registered for win32 and win64" typelib_for both
expect "the interface key of each view leads to the automation marshaler and the library" interface_keys
expect "a 64-bit client gets the 64-bit DLL, by ProgID and through proxies" client64 served "$dir64"
expect "a 32-bit client gets the 32-bit DLL, by ProgID and through proxies" client32 served "$dir32"
expect "64-bit cscript runs the JScript client" cscript_as --64
expect "32-bit cscript runs the JScript client" cscript_as --32

step "the 64-bit DLL unregistered: the 32-bit one works on"
expect "regsvr32 /u of the 64-bit DLL" unregister64
expect "the interface keys of both views stay" interface_keys
expect "a 32-bit client still gets the 32-bit DLL, through proxies too" client32 served "$dir32"
expect "32-bit cscript still runs the JScript client" cscript_as --32
expect "a 64-bit client finds no filer" client64 none
expect "the type library stays registered for win32 only" typelib_for win32
expect "the 64-bit DLL by path: IDispatch refuses the 32-bit type library" \
  client64 foreign "$dir64\\Orvane.dll"

step "the 64-bit DLL registered again, the 32-bit one unregistered: the 64-bit one works on"
expect "regsvr32 of the 64-bit DLL" register64
expect "regsvr32 /u of the 32-bit DLL" unregister32
expect "the interface keys of both views stay" interface_keys
expect "a 64-bit client still gets the 64-bit DLL, through proxies too" client64 served "$dir64"
expect "64-bit cscript still runs the JScript client" cscript_as --64
expect "a 32-bit client finds no filer" client32 none
expect "the type library stays registered for win64 only" typelib_for win64
expect "the 32-bit DLL by path: IDispatch refuses the 64-bit type library" \
  client32 foreign "$dir32\\Orvane.dll"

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
expect "the 64-bit DLL by path with nothing registered: IDispatch fails the same way" \
  client64 unregistered "$dir64\\Orvane.dll"
expect "the 32-bit DLL by path with nothing registered: IDispatch fails the same way" \
  client32 unregistered "$dir32\\Orvane.dll"

step "the 32-bit folder deleted without unregistering: its registration is stale"
expect "regsvr32 of the 64-bit DLL" register64
expect "regsvr32 of the 32-bit DLL" register32
mv "$unix32" "$unix32.gone"
expect "regsvr32 /u of the 64-bit DLL" unregister64
expect "the shared keys go with the last live build" no_shared_keys
expect "no class key in the 64-bit view" absent "CLSID\\$clsid" /reg:64
expect "the stale build's own class key stays in the 32-bit view" registered "CLSID\\$clsid" /reg:32
win reg delete "HKCR\\CLSID\\$clsid" /f /reg:32 >/dev/null
mv "$unix32.gone" "$unix32"

# A 32-bit program sees C:\windows\system32 as SysWOW64: the 64-bit DLL registered from
# System32 is alive although a redirected look finds no file there.
step "the 64-bit DLL registered from System32: the 32-bit build sees it behind the redirection"
for f in "${copied64[@]}"; do cp "$unix64/$f" "$sys64/"; done
expect "regsvr32 of the 64-bit DLL in System32" register64 "$dirsys"
expect "regsvr32 of the 32-bit DLL" register32
expect "regsvr32 /u of the 32-bit DLL" unregister32
expect "the interface keys of both views stay" interface_keys
expect "a 64-bit client gets the DLL in System32, through proxies too" client64 served "$dirsys"
expect "the 32-bit DLL registered again" register32
for f in "${copied64[@]}"; do rm -f "$sys64/$f"; done
expect "the 64-bit DLL deleted from System32, then regsvr32 /u of the 32-bit DLL" unregister32
expect "the shared keys go with the last live build" no_shared_keys
expect "no class key in the 32-bit view" absent "CLSID\\$clsid" /reg:32
expect "the stale build's own class key stays in the 64-bit view" registered "CLSID\\$clsid" /reg:64
win reg delete "HKCR\\CLSID\\$clsid" /f /reg:64 >/dev/null

echo
if [ "$failures" -ne 0 ]; then
  echo "side by side: $failures check(s) failed"
  exit 1
fi
echo "side by side: every check passed"
