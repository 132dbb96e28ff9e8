#!/usr/bin/env bash
# The 32-bit and the 64-bit Orvane.dll side by side in one win64 prefix, each in a folder
# of its own (Program Files and Program Files (x86)), each registered with the regsvr32 of
# its bitness. A client of each bitness (sidebyside_client) gets the DLL of its own
# bitness by ProgID, drives it through IDispatch and uses it through proxies between
# apartments; cscript of each bitness runs the JScript client. Unregistering either build
# leaves the other fully working, marshalling included; a build whose file is gone does
# not keep the shared keys alive; a library loaded by path in a process whose platform
# has no type library registered refuses IDispatch. Then a table of the registration
# layouts that other tools and installers write (System32, REG_EXPAND_SZ paths, a quoted
# path), each for either build with the other one unregistered first: the remaining build
# works on, and once its file is gone (with a DLL where the wrong bitness would look) it
# counts as stale. At the end nothing of either is left in the registry.
#   sidebyside.sh <wine-run.sh> <prefix> <x64-bin> <x86-bin>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
. "$(dirname "$0")/../../scripts/ownfolder.sh"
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
sysw="$prefix/drive_c/windows/syswow64"
dirsys='C:\windows\system32'
copied64=(Orvane.dll $(cd "$bin64" && ls lib*.dll))
copied32=(Orvane.dll $(cd "$bin32" && ls lib*.dll))
# The layouts' folders (below), which this script makes and removes. Each folder it makes
# in the prefix holds the mark of the scripts' folders (scripts/ownfolder.sh), and it
# removes only folders that hold it.
common64="$prefix/drive_c/Program Files/Common Files/Orvane"
common32="$prefix/drive_c/Program Files (x86)/Common Files/Orvane"
beside="$prefix/drive_c/Orvane beside"

# A run that stopped half-way may have left registrations and files behind.
for view in 64 32; do win "$bin64/sidebyside_client.exe" unlock $view >/dev/null 2>&1 || true; done
for folder in "$unix32" "$unix64"; do
  if own_folder_is_ours "$folder.gone"; then own_folder_remove "$folder" && mv "$folder.gone" "$folder"; fi
done
if [ -f "$sys64/Orvane.dll" ]; then win regsvr32 /u /s "$dirsys\\Orvane.dll" || true; fi
if [ -f "$unix64/Orvane.dll" ]; then win regsvr32 /u /s "$dir64\\Orvane.dll" || true; fi
if [ -f "$unix32/Orvane.dll" ]; then win --32 regsvr32 /u /s "$dir32\\Orvane.dll" || true; fi
for f in "${copied64[@]}"; do rm -f "$sys64/$f" "$sys64/$f.moved"; done
for f in "${copied32[@]}"; do rm -f "$sysw/$f" "$sysw/$f.moved"; done
for folder in "$common64" "$common32" "$beside"; do own_folder_remove "$folder"; done
for view in 64 32; do win reg delete "HKCR\\CLSID\\$clsid" /f /reg:$view >/dev/null 2>&1 || true; done
# With no class key left, unregistering takes whatever else of the registration is there.
win regsvr32 /u /s "$(win winepath -w "$bin64/Orvane.dll")" || true
own_folder_fresh "$unix64"
own_folder_fresh "$unix32"
cp "$bin64"/Orvane.dll "$bin64"/lib*.dll "$unix64/"
cp "$bin32"/Orvane.dll "$bin32"/lib*.dll "$unix32/"

logs=$prefix/../sidebyside-logs
own_folder_fresh "$logs"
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

# What both registry views hold of the registration, as sidebyside_client prints it.
state_text() {  # state_text yes|no TYPELIB CLASS64 CLASS32: yes = ProgIDs, AppID, interfaces
  local shared=none interface=none
  if [ "$1" = yes ]; then shared=both interface=marshalled; fi
  printf 'ProgIDs: %s\nAppID: %s\nTypeLib: %s\nInterface, 64-bit view: %s\nInterface, 32-bit view: %s\nClass, 64-bit view: %s\nClass, 32-bit view: %s' \
    "$shared" "$shared" "$2" "$interface" "$interface" "$3" "$4"
}
nothing=$(state_text no none none none)
state_is() {  # state_is TEXT: the registry holds exactly that
  local got
  got=$(win "$bin64/sidebyside_client.exe" state)
  [ "$got" = "$1" ] && return 0
  diff <(echo "$1") <(echo "$got") | grep '^[<>]' | sed 's/^</   expected:/; s/^>/   found:   /'
  return 1
}
# STATE of the build of bitness J and "none" for the other one, in view order (64, 32).
classes() {  # classes J STATE
  if [ "$1" = 64 ]; then printf '%s\t%s' "$2" none; else printf '%s\t%s' none "$2"; fi
}
state_with() {  # state_with yes|no TYPELIB J CLASS-STATE
  local c64 c32
  IFS=$'\t' read -r c64 c32 < <(classes "$3" "$4")
  state_text "$1" "$2" "$c64" "$c32"
}
regsvr() { win --"$1" regsvr32 /s "$2\\Orvane.dll"; }      # regsvr BITS FOLDER
unregsvr() { win --"$1" regsvr32 /u /s "$2\\Orvane.dll"; }  # unregsvr BITS FOLDER
set_server() {  # set_server BITS TYPE TEXT: the class's server path in that view
  win reg add "HKCR\\CLSID\\$clsid\\InprocServer32" /ve /t "$2" /d "$3" /f /reg:"$1" >/dev/null
}
place() {  # place BITS UNIX-FOLDER: the DLL and its runtime libraries (in a folder made
  # and marked for them, unless it is there, as System32 is)
  local bin=$bin32 f
  [ "$1" = 64 ] && bin=$bin64
  [ -d "$2" ] || own_folder_fresh "$2"
  for f in Orvane.dll $(cd "$bin" && ls lib*.dll); do cp "$bin/$f" "$2/"; done
}
unplace() {  # unplace BITS UNIX-FOLDER: what place put there (and the folder, when place
  # made it and nothing else is left in it)
  local bin=$bin32 f
  [ "$1" = 64 ] && bin=$bin64
  for f in Orvane.dll $(cd "$bin" && ls lib*.dll); do rm -f "$2/$f"; done
  if own_folder_is_ours "$2" && [ "$(ls -A "$2")" = "$ORVANE_MADE" ]; then own_folder_remove "$2"; fi
}

# The build that is unregistered first lies in a folder of no layout's own, so nothing of
# it stands where a layout's file would be looked for.
beside_win='C:\Orvane beside'
own_folder_fresh "$beside"
place 64 "$beside/64"
place 32 "$beside/32"
# From here on each layout places its own files: Program Files\Orvane and Program Files
# (x86)\Orvane start empty.
own_folder_remove "$unix64"
own_folder_remove "$unix32"

# layout FORM BITS: where the layout puts the DLL of that bitness (L_unix; L_win as
# regsvr32 is given it and as that bitness then loads it), the server path it writes over
# regsvr32's (L_type, L_text; none when regsvr32's stays), and where a process of the
# other bitness that read the path as its own would wrongly look (L_wrong).
layout() {
  local pf pf_other common common_other common_win own_sys other_sys dir
  if [ "$2" = 64 ]; then
    pf=$unix64 pf_other=$unix32 common=$common64 common_other=$common32 own_sys=$sys64 other_sys=$sysw dir=$dir64
    common_win='C:\Program Files\Common Files\Orvane'
  else
    pf=$unix32 pf_other=$unix64 common=$common32 common_other=$common64 own_sys=$sysw other_sys=$sys64 dir=$dir32
    common_win='C:\Program Files (x86)\Common Files\Orvane'
  fi
  L_type= L_text=
  case $1 in
    System32)  # as regsvr32 of that bitness writes it (32-bit Wine: C:\windows\system32)
      L_unix=$own_sys L_win=$dirsys L_wrong=$other_sys ;;
    %ProgramFiles%)
      L_unix=$pf L_win=$dir L_wrong=$pf_other L_type=REG_EXPAND_SZ L_text='%ProgramFiles%\Orvane\Orvane.dll' ;;
    %CommonProgramFiles%)
      L_unix=$common L_win=$common_win L_wrong=$common_other
      L_type=REG_EXPAND_SZ L_text='%CommonProgramFiles%\Orvane\Orvane.dll' ;;
    %SystemRoot%)
      L_unix=$own_sys L_win=$dirsys L_wrong=$other_sys L_type=REG_EXPAND_SZ L_text='%SystemRoot%\System32\Orvane.dll' ;;
    quoted)
      L_unix=$pf L_win=$dir L_wrong= L_type=REG_SZ L_text="\"$dir\\Orvane.dll\"" ;;
  esac
}

# One layout of the build of bitness J; the build of the other bitness U is registered
# beside it and unregistered first. While J's file is there, J keeps the shared keys and
# works, by ProgID and through proxies; once it is gone the way J would look it up (and
# a DLL stands where U's own reading of the path would lead), U's unregistration takes
# the shared keys and leaves J's class key.
layout_case() {  # layout_case FORM J
  local form=$1 j=$2 u=$((96 - $2)) server
  layout "$form" "$j"
  step "the $j-bit DLL registered as $form${L_text:+ ($L_type $L_text)}, the $u-bit one unregistered first"
  place "$j" "$L_unix"
  expect "regsvr32 ($j-bit) of $L_win\\Orvane.dll" regsvr "$j" "$L_win"
  server="REG_SZ $L_win\\Orvane.dll"
  if [ -n "$L_type" ]; then
    expect "the server path written as $L_type $L_text" set_server "$j" "$L_type" "$L_text"
    server="$L_type $L_text"
  fi
  expect "regsvr32 ($u-bit) of the $u-bit DLL beside" regsvr "$u" "$beside_win\\$u"
  expect "regsvr32 /u of the $u-bit DLL" unregsvr "$u" "$beside_win\\$u"
  expect "the shared keys stay, the AppID too; only the $u-bit class key and type library entry go" \
    state_is "$(state_with yes win$j "$j" "$server")"
  expect "a $j-bit client gets the DLL from $L_win, by ProgID and through proxies" \
    client "$j" served "$L_win"

  expect "regsvr32 of the $u-bit DLL again" regsvr "$u" "$beside_win\\$u"
  mv "$L_unix/Orvane.dll" "$L_unix/Orvane.dll.moved"
  if [ -n "$L_wrong" ]; then mkdir -p "$L_wrong" && cp "$beside/$u/Orvane.dll" "$L_wrong/"; fi
  expect "the $j-bit DLL gone${L_wrong:+ (a DLL where the $u-bit view would look)}, then regsvr32 /u of the $u-bit DLL" \
    unregsvr "$u" "$beside_win\\$u"
  expect "the shared keys go with the last live build; the stale class key stays" \
    state_is "$(state_with no none "$j" "$server")"
  if [ -n "$L_wrong" ]; then rm -f "$L_wrong/Orvane.dll" && { rmdir "$L_wrong" 2>/dev/null || true; }; fi
  mv "$L_unix/Orvane.dll.moved" "$L_unix/Orvane.dll"
  expect "regsvr32 /u of the $j-bit DLL: nothing is left" unregsvr "$j" "$L_win"
  expect "nothing is left in either view" state_is "$nothing"
  unplace "$j" "$L_unix"
}

for form in System32 %ProgramFiles% %CommonProgramFiles% %SystemRoot% quoted; do
  for j in 32 64; do layout_case "$form" "$j"; done
done

# Cases that each judgement of the other view must get right, for either build: J is the
# build in Program Files (x86)\Orvane or Program Files\Orvane, U the one beside.
for j in 32 64; do
  u=$((96 - j))
  layout quoted "$j"  # for J's folders
  server="REG_SZ $L_win\\Orvane.dll"

  step "the $j-bit class key cannot be read: the $u-bit build's unregistration counts it as live"
  place "$j" "$L_unix"
  expect "regsvr32 of both" eval 'regsvr "$j" "$L_win" && regsvr "$u" "$beside_win\\$u"'
  expect "reading the $j-bit class key denied" win "$bin64/sidebyside_client.exe" lock "$j"
  expect "regsvr32 /u of the $u-bit DLL" unregsvr "$u" "$beside_win\\$u"
  expect "the shared keys stay" state_is "$(state_with yes win$j "$j" unreadable)"
  expect "reading allowed again" win "$bin64/sidebyside_client.exe" unlock "$j"
  expect "a $j-bit client gets the DLL, by ProgID and through proxies" client "$j" served "$L_win"
  expect "regsvr32 /u of the $j-bit DLL: nothing is left" eval 'unregsvr "$j" "$L_win" && state_is "$nothing"'

  step "a folder stands at the $j-bit build's registered path: its registration is stale"
  expect "regsvr32 of both" eval 'regsvr "$j" "$L_win" && regsvr "$u" "$beside_win\\$u"'
  mv "$L_unix/Orvane.dll" "$L_unix/Orvane.dll.moved" && mkdir "$L_unix/Orvane.dll"
  expect "regsvr32 /u of the $u-bit DLL" unregsvr "$u" "$beside_win\\$u"
  expect "the shared keys go; the stale class key stays" state_is "$(state_with no none "$j" "$server")"
  rmdir "$L_unix/Orvane.dll" && mv "$L_unix/Orvane.dll.moved" "$L_unix/Orvane.dll"
  expect "regsvr32 /u of the $j-bit DLL: nothing is left" eval 'unregsvr "$j" "$L_win" && state_is "$nothing"'

  step "only the $j-bit build registered, and its folder gone: the $u-bit build's unregistration takes the rest"
  expect "regsvr32 of the $j-bit DLL" regsvr "$j" "$L_win"
  mv "$L_unix" "$L_unix.gone"
  expect "regsvr32 /u of the $u-bit DLL, which is not registered" unregsvr "$u" "$beside_win\\$u"
  expect "the type library and the interface keys of both views go; the stale class key stays" \
    state_is "$(state_with no none "$j" "$server")"
  mv "$L_unix.gone" "$L_unix"
  expect "regsvr32 /u of the $j-bit DLL: nothing is left" eval 'unregsvr "$j" "$L_win" && state_is "$nothing"'
  unplace "$j" "$L_unix"
done
unplace 64 "$beside/64"
unplace 32 "$beside/32"
own_folder_remove "$beside"

echo
if [ "$failures" -ne 0 ]; then
  echo "side by side: $failures check(s) failed"
  exit 1
fi
echo "side by side: every check passed"
