#!/usr/bin/env bash
# The Windows Installer packages under Wine's msiexec, one flow per call:
#   msi_test.sh <config> install|registration|repair|upgrade|rollback
#   msi_test.sh <config> x86_then_x64|x64_then_x86|earlier_then_x64|rebuild|x86_newer
#   msi_test.sh <config> signed <signed x64 package> <CA file>
# <config> (written by tests/packaging/CMakeLists.txt) names the package (ARCH x86: the
# 32-bit package in a win32 prefix; ARCH x64: the 64-bit package, which holds the 32-bit
# library too, in a win64 prefix, with the 32-bit packages for the flows of the second
# line), the Wine prefix of these tests, the probe programs and the folders. Every flow
# starts from the same state of the prefix and ends with the product removed; it compares
# the state before the install with the state after the uninstall: an export of
# HKLM\Software and HKCU\Software (both registry views) and the list of files and folders
# of drive C: (without the temporary folders). It prints PASS or FAIL per check (NOTE
# where Wine does something else than Windows) and fails when any check failed.
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
config=$1
flow=$2
# shellcheck source=/dev/null
source "$config"

# The upgrade codes of the package lines (packaging/orvane.wxs).
UPGRADE_CODE_x86="{FF9488D4-949E-4DFA-9165-A2E5B9538E51}"
UPGRADE_CODE_x64="{4D2D0F2C-C732-415D-9005-09AF01FACE6C}"
upgrade_code_var=UPGRADE_CODE_$ARCH
UPGRADE_CODE=${!upgrade_code_var}

# The ProductVersion of a release's package: Windows Installer compares three fields, so
# the release major.minor.patch.build is major.minor.(patch * 1000 + build) in the package.
package_version() {  # <release>
  local major minor patch build
  IFS=. read -r major minor patch build <<<"$1"
  echo "$major.$minor.$((patch * 1000 + build))"
}

. "$(dirname "$0")/../../scripts/ownfolder.sh"
work=$WORK/$flow
own_folder_fresh "$work"

failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
note() { echo "NOTE $*"; }
expect_eq() {  # <what> <expected> <actual>
  if [ "$2" = "$3" ]; then pass "$1: $3"; else fail "$1: expected '$2', got '$3'"; fi
}
finish() {
  WINEPREFIX=$PREFIX wineserver -k >/dev/null 2>&1 || true
  if [ "$failures" -eq 0 ]; then echo "== $flow: all checks passed"; exit 0; fi
  echo "== $flow: $failures checks failed (files in $work)"
  exit 1
}

wine_run() { "$WINE_RUN" --prefix "$PREFIX" "$@"; }
# A Windows path for a Unix path (Wine's drive Z: is the Unix root), and the Unix path of
# a Windows path on drive C:.
windows_path() { echo "Z:${1//\//\\}"; }
unix_path() { echo "$PREFIX/drive_c/$(echo "${1#C:\\}" | tr '\\' /)"; }
# The probe of the package's bitness, and the 32-bit one (the same in the x86 flows).
probe() { wine_run "$PROBE" "$@" | tr -d '\r'; }
probe32() { wine_run "$PROBE32" "$@" | tr -d '\r'; }
# The client that uses the filer as a host does (tests/module/sidebyside_client.cpp), of a
# bitness.
host_client() {  # <bits> <arguments...>
  local client=$HOST_CLIENT
  [ "$1" = 32 ] && client=$HOST_CLIENT32
  wine_run "$client" "${@:2}" 2>&1 | tr -d '\r'
}
# msiexec (of the package's bitness) with the given arguments; prints its exit code.
msiexec_code() { probe run "msiexec $*" | sed -n 's/^exit code //p'; }
package_arg() { echo "\"$(windows_path "$1")\""; }
log_arg() { echo "/l*v \"$(windows_path "$work/$1.log")\""; }
# The same msiexec run from the shell, as a user runs it under Wine (wine msiexec ...;
# echo $?): the shell sees the low 8 bits of the code that msiexec_code reads whole, and
# the guide's table of exit codes says which.
GUIDE=$(dirname "$0")/../../docs/guide.md
expect_shell_code() {  # <whole exit code> <msiexec arguments...>
  local whole=$1 code=0 documented
  shift
  documented=$(sed -n "s/^| $whole | \([0-9]*\) | .*/\1/p" "$GUIDE")
  [ "$documented" = "$((whole % 256))" ] ||
    fail "the guide's table of exit codes gives '$documented' for $whole in the shell"
  wine_run msiexec "$@" >/dev/null 2>&1 || code=$?
  expect_eq "from the shell, msiexec $1 ${2##*\\} ${*:3} (exit code $whole)" "$documented" "$code"
}

# Where the product is: the install folder of the package's library, and in the x64
# flows the folder of the 32-bit library as well (both Orvane.dll in bin\).
use_folders() {  # <Windows folder> [<Windows folder of the 32-bit library>]
  folder=$1
  folder32=${2:-}
  installed_dll="$folder\\bin\\Orvane.dll"
  installed_dll32=${folder32:+$folder32\\bin\\Orvane.dll}
}
default_folders() {
  case "$ARCH" in
    x86) use_folders 'C:\Program Files\Orvane' ;;
    x64) use_folders 'C:\Program Files\Orvane' 'C:\Program Files (x86)\Orvane' ;;
  esac
}
default_folders

# --- The prefix: created once, primed, and put back into that state for every flow.

# (Changes of the priming below change this, so that existing prefixes are made again.)
PRIMING="msiexec, cscript, clients, host clients: 4"
# (The prefix holds the same text: one that wine-run.sh made again, damaged, is primed anew.)
prefix_ready() {
  [ -f "$PREFIX/.orvane-ready" ] && [ "$(cat "$PREFIX/.orvane-primed" 2>/dev/null)" = "$PRIMING" ] &&
    [ "$(cat "$PREFIX.pristine/priming" 2>/dev/null)" = "$PRIMING" ]
}

stop_wine() {
  WINEPREFIX=$PREFIX wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$PREFIX wineserver -w >/dev/null 2>&1 || true
}

# What installs left in the prefix since it was primed: the installed folders and the
# installer's cached packages (a flow that failed half-way leaves them).
leftovers() {
  local left
  for left in "Program Files/Orvane" "Program Files (x86)/Orvane" "Orvane SDK"; do
    [ ! -e "$PREFIX/drive_c/$left" ] || printf 'C:/%s\n' "$left"
  done
  (cd "$PREFIX/drive_c" && find windows/Installer -mindepth 1 | LC_ALL=C sort) |
    comm -23 - "$PREFIX.pristine/installer-cache.txt" | sed 's|^|C:/|'
}

prepare_prefix() {
  if prefix_ready; then
    # The registry goes back to its primed state and the host's folder that the flows
    # make (marked) goes. A prefix that an earlier flow left installed files in is not
    # picked apart: it is the tests' own (wine-run.sh's mark), so it is made again.
    stop_wine
    own_folder_remove "$PREFIX/drive_c/CAD"
    local left
    left=$(leftovers | tr '\n' ' ')
    if [ -z "$left" ]; then
      cp "$PREFIX.pristine"/*.reg "$PREFIX/"
      return 0
    fi
    echo "msi_test.sh: an earlier flow left ${left}in $PREFIX: it is made again" >&2
  fi
  own_folder_remove "$PREFIX"
  own_folder_remove "$PREFIX.pristine"
  wine_run cmd /c exit
  # Wine creates some things on first use and keeps them, where Windows has them from
  # the start: the Windows Installer's bookkeeping keys and C:\windows\Installer, and the
  # registration of the script host's type library. A package of one registry value,
  # installed and removed, and one run of each client before anything is installed give
  # them to the prefix, so that what an install and an uninstall leave can be compared.
  wixl -a x86 -o "$WORK/prime.msi" "$PRIME_WXS"
  [ "$(msiexec_code /i "$(package_arg "$WORK/prime.msi")" /qn)" = 0 ] &&
    [ "$(msiexec_code /x "$(package_arg "$WORK/prime.msi")" /qn)" = 0 ] ||
    { echo "the Wine prefix could not be primed"; exit 1; }
  local bits
  for bits in $BITNESSES; do
    wine_run "--$bits" cscript //nologo "$(windows_path "$JS_CLIENT")" >/dev/null 2>&1 || true
    host_client "$bits" none >/dev/null 2>&1 || true
  done
  probe client "$installed_dll" >/dev/null 2>&1 || true
  [ "$PROBE32" = "$PROBE" ] || probe32 client "$installed_dll" >/dev/null 2>&1 || true
  stop_wine
  own_folder_fresh "$PREFIX.pristine"
  cp "$PREFIX"/*.reg "$PREFIX.pristine/"
  (cd "$PREFIX/drive_c" && find windows/Installer -mindepth 1 | LC_ALL=C sort) \
    >"$PREFIX.pristine/installer-cache.txt"
  echo "$PRIMING" >"$PREFIX.pristine/priming"
  echo "$PRIMING" >"$PREFIX/.orvane-primed"
}

# --- The state that an install and its uninstall must leave as it was.

# A registry export as sorted lines "[key]" and "[key] value", continuation lines joined.
normalise_export() {
  iconv -f UTF-16 -t UTF-8 "$1" | tr -d '\r' | awk '
    /\\$/ { sub(/\\$/, ""); pending = pending $0; next }
    { line = pending $0; pending = "" }
    line ~ /^\[/ { key = line; print key; next }
    line != "" && line !~ /^Windows Registry Editor/ { print key " " line }' | LC_ALL=C sort
}

state() {  # <name>: writes <name>-registry.txt and <name>-files.txt
  local root hive
  : >"$work/$1-registry.txt"
  for root in 'HKLM\Software' 'HKCU\Software'; do
    hive=$work/$1-$(echo "${root%%\\*}").reg
    wine_run reg export "$root" "$(windows_path "$hive")" /y >/dev/null
    normalise_export "$hive" >>"$work/$1-registry.txt"
  done
  (cd "$PREFIX/drive_c" &&
    find . \( -path './users/*/Temp' -o -path ./windows/temp \) -prune -o -printf '%y %s %p\n' |
    LC_ALL=C sort) >"$work/$1-files.txt"
}

expect_same_state() {  # <before> <after> <what>
  local kind
  for kind in registry files; do
    if diff -u "$work/$1-$kind.txt" "$work/$2-$kind.txt" >"$work/$1-$2-$kind.diff"; then
      pass "$3: $kind as before"
    else
      fail "$3: $kind changed:"
      head -40 "$work/$1-$2-$kind.diff"
    fi
  done
}

# --- Steps shared by the flows

install() {  # <package> <log name> [properties]: expects success
  local code
  code=$(msiexec_code /i "$(package_arg "$1")" /qn "${@:3}" "$(log_arg "$2")")
  expect_eq "msiexec /i $(basename "$1") /qn ${*:3}" 0 "$code"
}

uninstall() {  # <package>: expects success and no product of either line left
  local code
  code=$(msiexec_code /x "$(package_arg "$1")" /qn "$(log_arg uninstall)")
  expect_eq "msiexec /x $(basename "$1") /qn" 0 "$code"
  expect_listed "after the uninstall" - -
}

expect_products() {  # <release>: exactly one installed product of the line, that release
  expect_line_products "$UPGRADE_CODE" "$1" ""
}

expect_line_products() {  # <upgrade code> <release or -> <what>
  local products version
  products=$(probe products "$1")
  if [ "$2" = - ]; then
    expect_eq "${3}installed products of the line $1" "" "$products"
    return
  fi
  version=$(package_version "$2")
  if [ "$(echo "$products" | grep -c .)" = 1 ] && [[ "$products" == *" $version Orvane" ]]; then
    pass "${3}one product installed: $products (release $2)"
  else
    fail "${3}installed products: expected one of version $version (release $2), got: $products"
  fi
}

# The installed products of both lines: at most one product of Orvane is installed.
expect_listed() {  # <what> <release of the x86 line or -> <release of the x64 line or ->
  expect_line_products "$UPGRADE_CODE_x86" "$2" "$1: "
  expect_line_products "$UPGRADE_CODE_x64" "$3" "$1: "
}

# What registration_client.js prints (the side-by-side test expects the same).
JS_EXPECTED=$(cat "$(dirname "${BASH_SOURCE[0]}")/../module/registration_client.expected")

# The probe of a bitness.
probe_of() {  # <bits> <probe arguments...>
  if [ "$1" = 32 ] && [ "$ARCH" = x64 ]; then probe32 "${@:2}"; else probe "${@:2}"; fi
}

# The host client of a bitness: "served FOLDER" (the filer comes from FOLDER, by each
# ProgID and through proxies from STA to MTA and MTA to STA) or "none".
expect_host_client() {  # <what> <bits> served <Windows folder> | none
  local how="the filer from ${4:-}, by each ProgID and through proxies"
  [ "$3" = none ] && how="no filer by either ProgID"
  if host_client "$2" "${@:3}" >"$work/host-client.txt"; then
    pass "$1: $2-bit host client: $how"
  else
    fail "$1: $2-bit host client, expected $how:"
    if grep -q Failure "$work/host-client.txt"; then
      grep -A6 Failure "$work/host-client.txt" | head -40
    else
      tail -20 "$work/host-client.txt"
    fi
  fi
}

# The clients of one bitness get the filer from the given Orvane.dll: the C++ client and
# the JScript client by ProgID, and the host client through proxies too.
expect_served_by() {  # <what> <bits> <Windows path of Orvane.dll>
  local out
  expect_host_client "$1" "$2" served "${3%\\*}"
  if out=$(probe_of "$2" client "$3"); then
    pass "$1: $2-bit C++ client by ProgID through IDispatch, from $3"
  else
    fail "$1: $2-bit C++ client:"
    echo "$out"
  fi
  out=$(wine_run "--$2" cscript //nologo "$(windows_path "$JS_CLIENT")" | tr -d '\r')
  if [ "$out" = "$JS_EXPECTED" ]; then
    pass "$1: $2-bit JScript client by ProgID"
  else
    fail "$1: $2-bit JScript client printed:"
    echo "$out"
  fi
}

# Clients of no bitness but the given ones get a filer: the installed product serves
# those, and nothing of Orvane answers the others.
expect_served() {  # <what> <bits>:<Windows path of Orvane.dll>...
  local what=$1 item bits served
  shift
  for item in "$@"; do expect_served_by "$what" "${item%%:*}" "${item#*:}"; done
  for bits in $BITNESSES; do
    served=no
    for item in "$@"; do [ "${item%%:*}" = "$bits" ] && served=yes; done
    [ "$served" = yes ] && continue
    expect_host_client "$what" "$bits" none
    probe_of "$bits" client 'C:\none' >"$work/unserved-$bits.txt" || true
    if [ "$(grep -c '^FAIL created by' "$work/unserved-$bits.txt")" = 2 ] &&
       ! grep -q '^PASS created by' "$work/unserved-$bits.txt"; then
      pass "$what: a $bits-bit client gets no filer by either ProgID"
    else
      fail "$what: a $bits-bit client:"
      cat "$work/unserved-$bits.txt"
    fi
  done
}

# The C++ client and the JScript client of each bitness get the installed Orvane.dll of
# their bitness by ProgID.
expect_client() {  # <what>
  local bits dll
  for bits in $BITNESSES; do
    dll=$installed_dll
    [ "$bits" = 32 ] && [ "$ARCH" = x64 ] && dll=$installed_dll32
    expect_served_by "$1" "$bits" "$dll"
  done
}

package_property() {  # <package> <property>
  msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}

# The message of a refusal is the package's launch condition: Windows shows it and writes
# it into the log. Wine's installer shows it in a message box only when it has a user
# interface, and neither logs it nor hands it to an installer front end: the test checks
# the condition and its message in the package.
expect_condition() {  # <package> <condition> <message>
  local row
  row=$(msiinfo export "$1" LaunchCondition | tr -d '\r' |
        awk -F '\t' -v condition="$2" 'NR > 3 && $1 == condition')
  expect_eq "the refusal's condition and message in $(basename "$1")" "$2	$3" "$row"
}

expect_installed_dll() {  # <build's Orvane.dll> <version> [<32-bit build's Orvane.dll>]
  local built=$1 version=$2 built32=${3:-}
  if cmp -s "$built" "$(unix_path "$installed_dll")"; then
    pass "the installed $installed_dll is the build's"
  else
    fail "the installed $installed_dll differs from $built"
  fi
  expect_eq "file version of the installed Orvane.dll" "$version" "$(probe version "$installed_dll")"
  if [ -n "$built32" ]; then
    if cmp -s "$built32" "$(unix_path "$installed_dll32")"; then
      pass "the installed $installed_dll32 is the 32-bit build's"
    else
      fail "the installed $installed_dll32 differs from $built32"
    fi
  fi
}

# The class and the type library lead to the installed files, in each registry view.
expect_registered_path() {
  local registry expected
  registry=$(probe registry)
  expected="\\InprocServer32|@=$installed_dll"
  if [ "$ARCH" = x64 ]; then
    grep -qF "$expected" <<<"$registry" &&
      grep -qF "\\0\\win64|@=$installed_dll" <<<"$registry" &&
      grep -qF "\\0\\win32|@=$installed_dll32" <<<"$registry" &&
      grep -qF "\\InprocServer32|@=$installed_dll32" <<<"$(probe32 registry)" &&
      { pass "InprocServer32 and the type library name $installed_dll (64-bit view) and $installed_dll32 (32-bit view)"; return; }
  else
    grep -qF "$expected" <<<"$registry" && grep -qF "\\0\\win32|@=$installed_dll" <<<"$registry" &&
      { pass "InprocServer32 and the type library name $installed_dll"; return; }
  fi
  fail "the registration does not name the installed files:"
  echo "$registry"
}

# Every file of the install tree(s), and nothing else, in the install folder(s).
expect_install_tree() {
  local pairs=("$STAGE" "$folder") stage target
  [ "$ARCH" = x64 ] && pairs+=("$STAGE32" "$folder32")
  while [ ${#pairs[@]} -gt 0 ]; do
    stage=${pairs[0]} target=${pairs[1]}
    pairs=("${pairs[@]:2}")
    if diff -r "$stage" "$(unix_path "$target")" >"$work/files.diff"; then
      pass "$target holds exactly the install tree ($(find "$stage" -type f | wc -l) files)"
    else
      fail "$target differs from the install tree:"
      head -20 "$work/files.diff"
    fi
  done
}

# The files of the Runtime feature alone (bin\*.dll and the licences) in the install folder(s).
runtime_files() {  # <stage>
  (cd "$1" && find . \( -path './bin/*.dll' -o -path ./share/doc/Orvane/LICENSE \
                        -o -path ./share/doc/Orvane/THIRD-PARTY-NOTICES.txt \) -type f |
     LC_ALL=C sort | tr '\n' ' ')
}
expect_runtime_files() {  # <what>
  local expected actual
  expected=$(runtime_files "$STAGE")
  actual=$(cd "$(unix_path "$folder")" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
  expect_eq "$1: files in $folder" "$expected" "$actual"
  if [ "$ARCH" = x64 ]; then
    expected=$(runtime_files "$STAGE32")
    actual=$(cd "$(unix_path "$folder32")" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
    expect_eq "$1: files in $folder32" "$expected" "$actual"
  fi
}

# The registration as each bitness sees it (--title-in-acp: see flow_registration).
registration_views() {  # <name> [--title-in-acp CP]
  probe registry "${@:2}" >"$work/$1-$ARCH.txt"
  if [ "$ARCH" = x64 ]; then probe32 registry "${@:2}" >"$work/$1-x86.txt"; fi
}

# --- The flows

flow_install() {
  prepare_prefix
  expect_eq "ProductVersion of $(basename "$PACKAGE")" "$(package_version "$VERSION")" \
    "$(package_property "$PACKAGE" ProductVersion)"
  state before
  install "$PACKAGE" install ADDLOCAL=ALL
  expect_install_tree
  expect_installed_dll "$BUILD_DLL" "$VERSION" ${BUILD_DLL32:+"$BUILD_DLL32"}
  expect_products "$VERSION"
  expect_registered_path
  expect_client "after the install"

  # The consumer project builds against the installed CMake package and runs.
  local consumer=$work/consumer prefix_path
  prefix_path=$(unix_path "$folder")
  if cmake -S "$SOURCE_DIR/tests/consumer" -B "$consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_PREFIX_PATH="$prefix_path" \
       >"$work/consumer.log" 2>&1 &&
     cmake --build "$consumer" >>"$work/consumer.log" 2>&1 &&
     grep -q "Orvane_DIR:PATH=$prefix_path/lib/cmake/Orvane" "$consumer/CMakeCache.txt"; then
    pass "the consumer project builds against the installed CMake package in $folder"
    if wine_run "$consumer/consumer.exe" >"$work/consumer-run.log" 2>&1; then
      pass "the consumer runs: $(grep -c '^PASS' "$work/consumer-run.log") checks passed"
    else
      fail "the consumer failed:"
      cat "$work/consumer-run.log"
    fi
  else
    fail "the consumer project did not build against the installed package:"
    tail -20 "$work/consumer.log"
  fi

  uninstall "$PACKAGE"
  state after
  expect_same_state before after "install and uninstall"
}

# What the package writes equals what regsvr32 writes for the installed files, in each
# registry view: the package's registration is taken, the product removed, the same files
# put in the same places and registered with regsvr32 of their bitness.
flow_registration() {
  prepare_prefix
  state before
  if [ "$ARCH" = x86 ]; then
    # The default features (Runtime alone), in a folder of the user's choice.
    use_folders 'C:\Orvane SDK'
    install "$PACKAGE" install "\"INSTALLDIR=$folder\""
  else
    install "$PACKAGE" install
  fi
  expect_runtime_files "Runtime"

  # The type library's title is stored in code page 936. The package writes it as its
  # Chinese text; the system's registration reads it in the ANSI code page of the process
  # (under Wine that of LANG/LC_ALL), so it is compared in that form.
  registration_views package
  registration_views package-as-registered --title-in-acp 936
  if grep -qF 'TypeLib\{304D66EC-4F7E-4334-97C8-E1A773128EBC}\1.0|@=Orvane 1.0 类型库' \
       "$work/package-$ARCH.txt"; then
    pass "the type library's title is written as its Chinese text"
  else
    fail "the type library's title:"
    grep -F '\1.0|@=' "$work/package-$ARCH.txt" || true
  fi

  uninstall "$PACKAGE"
  state uninstalled
  expect_same_state before uninstalled "install and uninstall"

  # The same files in the same places, registered by regsvr32 (in the x64 flow the 32-bit
  # library first, then the 64-bit one, whose folder the type library's shared key then
  # names, as in the package).
  # (Folders of this script's own, marked: the uninstall has removed the package's.)
  own_folder_fresh "$(unix_path "$folder")"
  mkdir "$(unix_path "$folder")/bin"
  cp "$STAGE"/bin/*.dll "$(unix_path "$folder")/bin/"
  if [ "$ARCH" = x64 ]; then
    own_folder_fresh "$(unix_path "$folder32")"
    mkdir "$(unix_path "$folder32")/bin"
    cp "$STAGE32"/bin/*.dll "$(unix_path "$folder32")/bin/"
    expect_eq "32-bit regsvr32 of $installed_dll32" "exit code 0" \
      "$(probe32 run "regsvr32 /s \"$installed_dll32\"")"
  fi
  expect_eq "regsvr32 of $installed_dll" "exit code 0" \
    "$(probe run "regsvr32 /s \"$installed_dll\"")"
  registration_views regsvr32
  local view
  for view in $ARCH ${STAGE32:+x86}; do
    if diff -u "$work/package-as-registered-$view.txt" "$work/regsvr32-$view.txt" \
         >"$work/registration-$view.diff"; then
      pass "$view view: the package wrote what regsvr32 writes: $(grep -c '^K ' "$work/regsvr32-$view.txt") keys, $(grep -c '^V ' "$work/regsvr32-$view.txt") values"
    else
      fail "$view view: the package and regsvr32 differ (- package, + regsvr32):"
      cat "$work/registration-$view.diff"
    fi
  done

  # Put back as it was.
  [ "$ARCH" = x64 ] && probe32 run "regsvr32 /s /u \"$installed_dll32\"" >/dev/null
  probe run "regsvr32 /s /u \"$installed_dll\"" >/dev/null
  own_folder_remove "$(unix_path "$folder")"
  [ -z "$folder32" ] || own_folder_remove "$(unix_path "$folder32")"
  default_folders
}

flow_repair() {
  prepare_prefix
  state before
  install "$PACKAGE" install
  rm "$(unix_path "$installed_dll")"
  if probe client "$installed_dll" >"$work/broken-client.txt"; then
    fail "the client still works without Orvane.dll"
  else
    pass "without Orvane.dll the client fails"
  fi
  local code
  code=$(msiexec_code /fa "$(package_arg "$PACKAGE")" /qn "$(log_arg repair)")
  if [ "$code" = 0 ] && [ -f "$(unix_path "$installed_dll")" ]; then
    pass "msiexec /fa $(basename "$PACKAGE") /qn"
  else
    # Wine's msiexec hands the argument of /f on as a product code when it is a package
    # path, and does nothing with a product code (exit codes 1605 and 1). The same repair
    # in the form msiexec documents for it: REINSTALL=ALL with the /f letters as
    # REINSTALLMODE.
    expect_shell_code "$code" /fa "$(windows_path "$PACKAGE")" /qn
    note "msiexec /fa $(basename "$PACKAGE") /qn under Wine: exit code $code, Orvane.dll" \
      "$([ -f "$(unix_path "$installed_dll")" ] && echo restored || echo "not restored");" \
      "repairing with REINSTALL=ALL REINSTALLMODE=a"
    code=$(msiexec_code /i "$(package_arg "$PACKAGE")" REINSTALL=ALL REINSTALLMODE=a /qn \
           "$(log_arg repair-properties)")
    expect_eq "msiexec /i $(basename "$PACKAGE") REINSTALL=ALL REINSTALLMODE=a /qn" 0 "$code"
  fi
  expect_installed_dll "$BUILD_DLL" "$VERSION"
  expect_registered_path
  expect_client "after the repair"
  uninstall "$PACKAGE"
  state after
  expect_same_state before after "install, repair and uninstall"
}

flow_upgrade() {
  prepare_prefix
  # The earlier release in a folder of the user's choice, inside the host's folder, where
  # the upgrade must stay.
  own_folder_fresh "$PREFIX/drive_c/CAD"
  use_folders 'C:\CAD\Orvane'
  state before
  install "$EARLIER_PACKAGE" install-earlier "\"INSTALLDIR=$folder\""
  expect_products "$EARLIER_VERSION"
  expect_installed_dll "$EARLIER_BUILD_DLL" "$EARLIER_VERSION"
  expect_registered_path
  # The earlier release binds the host's Ivorak.dll at load time: its clients run where
  # the host's folder is on PATH (here the folder of Ivorak.dll's test double).
  WINEPATH=$(windows_path "$EARLIER_HOST_DIR") expect_client "with $EARLIER_VERSION"

  install "$PACKAGE" upgrade
  expect_products "$VERSION"
  expect_installed_dll "$BUILD_DLL" "$VERSION"
  expect_runtime_files "after the upgrade"
  expect_registered_path
  expect_client "after the upgrade to $VERSION"

  # The older package refuses to replace the newer product and leaves it as it is.
  state upgraded
  local code
  code=$(msiexec_code /i "$(package_arg "$EARLIER_PACKAGE")" /qn "$(log_arg downgrade)")
  expect_eq "msiexec /i $(basename "$EARLIER_PACKAGE") /qn over $VERSION" 1603 "$code"
  expect_shell_code "$code" /i "$(windows_path "$EARLIER_PACKAGE")" /qn
  state refused
  expect_same_state upgraded refused "the refused downgrade"
  expect_products "$VERSION"
  expect_condition "$EARLIER_PACKAGE" 'NOT WIX_DOWNGRADE_DETECTED' \
    "A newer version of [ProductName] is already installed. This package (version $EARLIER_VERSION) cannot replace it; remove the newer version first."

  uninstall "$PACKAGE"
  state after
  expect_same_state before after "install $EARLIER_VERSION, upgrade, refused downgrade, uninstall"
  default_folders
}

flow_rollback() {
  prepare_prefix
  # The package with one more step after the files and the registry values are written:
  # a deferred custom action that runs cmd /c exit 3, whose failure aborts the install.
  local failing=$work/Orvane-failing.msi
  cp "$PACKAGE" "$failing"
  msibuild "$failing" \
    -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetOrvaneFailingProgram', 51, 'OrvaneFailingProgram', '[SystemFolder]cmd.exe')" \
    -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('OrvaneFailingStep', 1074, 'OrvaneFailingProgram', '/c exit 3')" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('SetOrvaneFailingProgram', 'NOT Installed', 1001)" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('OrvaneFailingStep', 'NOT Installed', 5001)"
  state before
  local code
  code=$(msiexec_code /i "$(package_arg "$failing")" /qn ADDLOCAL=ALL "$(log_arg failing)")
  case "$code" in
    1603) pass "the failing package's install fails (exit code 1603)" ;;
    0) fail "the failing package installed" ;;
    *) pass "the failing package's install fails"
       note "Wine's msiexec reports the failed step with exit code $code, Windows with 1603" ;;
  esac
  if grep -q 'Action start .*InstallFiles' "$work/failing.log" &&
     grep -q 'Action start .*WriteRegistryValues' "$work/failing.log" &&
     grep -q 'Action start .*OrvaneFailingStep' "$work/failing.log"; then
    pass "the failure came after the files and the registry values were written"
  else
    fail "the log does not show the failing step after InstallFiles and WriteRegistryValues"
  fi
  # (After the log was read: the same install again, from the shell.)
  expect_shell_code "$code" /i "$(windows_path "$failing")" /qn ADDLOCAL=ALL
  expect_eq "installed products after the failure" "" "$(probe products "$UPGRADE_CODE")"
  state after
  if diff -u "$work/before-files.txt" "$work/after-files.txt" >"$work/rollback-files.diff"; then
    pass "rollback: files and folders as before"
  else
    fail "rollback: files changed:"
    head -40 "$work/rollback-files.diff"
  fi
  # Wine rolls the files, the registry values and the product's registration back, but
  # leaves the installer's own (empty) key of every component it had registered: shown
  # here, and nothing else may differ. (Windows removes those keys as well.)
  diff "$work/before-registry.txt" "$work/after-registry.txt" >"$work/rollback-registry.diff" || true
  local component_key='^> \[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components\\[0-9A-F]{32}\]$'
  local left other
  left=$(grep -E "$component_key" "$work/rollback-registry.diff" || true)
  other=$(grep '^[<>]' "$work/rollback-registry.diff" | grep -v -E "$component_key" || true)
  if [ -z "$other" ]; then
    pass "rollback: registry as before, except for the installer's own component keys"
    [ -z "$left" ] ||
      note "Wine's installer leaves $(echo "$left" | grep -c .) empty component keys, such as" \
        "$(echo "$left" | head -1 | sed 's/^> //')"
  else
    fail "rollback: registry changed:"
    echo "$other" | head -40
  fi
}

# --- Both package lines in one win64 prefix (x64 tree). After every step at most one
# product of Orvane is installed, it serves the clients of its bitnesses (and nothing
# serves the others), and when none is left, nothing of Orvane is left.

X86_FOLDER='C:\Program Files (x86)\Orvane'

# The product of the x86 line alone, of the given release, in the given folder: the
# 32-bit view's class and type library lead to its Orvane.dll, which serves 32-bit
# clients; 64-bit clients get nothing.
expect_x86_alone() {  # <what> <release> <Windows folder>
  local dll="$3\bin\Orvane.dll" registry
  expect_listed "$1" "$2" -
  registry=$(probe32 registry)
  if grep -qF "\InprocServer32|@=$dll" <<<"$registry" &&
     grep -qF "\0\win32|@=$dll" <<<"$registry"; then
    pass "$1: InprocServer32 and the type library name $dll (32-bit view)"
  else
    fail "$1: the 32-bit registration does not name $dll:"
    echo "$registry"
  fi
  expect_served "$1" "32:$dll"
}

# The product of the x64 line alone, of the given release, in the folders of use_folders.
expect_x64_alone() {  # <what> <release>
  expect_listed "$1" - "$2"
  expect_registered_path
  expect_served "$1" "64:$installed_dll" "32:$installed_dll32"
}

# Nothing of Orvane in either registry view (class, ProgIDs, type library, interface,
# AppID; the install folder's key) and no folder of it.
expect_nothing_left() {  # <what>
  local bits out view dir
  for bits in $BITNESSES; do
    out=$(probe_of "$bits" registry)
    expect_eq "$1: COM registration in the $bits-bit view" "" "$out"
  done
  for view in 64 32; do
    if wine_run reg query 'HKLM\Software\Orvane' "/reg:$view" >/dev/null 2>&1; then
      fail "$1: HKLM\Software\Orvane is left in the $view-bit view"
    else
      pass "$1: no HKLM\Software\Orvane in the $view-bit view"
    fi
  done
  for dir in 'Program Files/Orvane' 'Program Files (x86)/Orvane' 'CAD/Orvane'; do
    if [ -e "$PREFIX/drive_c/$dir" ]; then fail "$1: C:/$dir is left"; fi
  done
}

# A package that must refuse to install: msiexec (of the given bitness) fails with 1603,
# nothing changes, and the log shows that the refusal's property found the product.
expect_refused() {  # <package> <log name> <property> <product's upgrade code> <msiexec bits>
  local code products
  state "before-$2"
  if [ "$5" = 32 ]; then
    code=$(probe32 run "msiexec /i $(package_arg "$1") /qn $(log_arg "$2")" |
           sed -n 's/^exit code //p')
  else
    code=$(msiexec_code /i "$(package_arg "$1")" /qn "$(log_arg "$2")")
  fi
  expect_eq "$5-bit msiexec /i $(basename "$1") /qn is refused" 1603 "$code"
  products=$(probe products "$4" | cut -d' ' -f1 | tr '\n' ';')
  if [ -n "$products" ] &&
     tr -d '\r' <"$work/$2.log" | grep -qxF "Property(S): $3 = ${products%;}"; then
    pass "the refusal found the installed product: $3 = ${products%;}"
  else
    fail "the log of the refusal does not show $3 = ${products%;}:"
    tr -d '\r' <"$work/$2.log" | grep -F "$3" || true
  fi
  state "after-$2"
  expect_same_state "before-$2" "after-$2" "the refused $(basename "$1")"
}

# A rebuild of a package whose release differs in the build number: what make-msi.py
# makes of a library of that version, with the same files (a second build of the library
# is not needed for the installer's decisions). Its ProductVersion, its own version in
# the Upgrade rows and the refusals' messages, a new product code and a new package code.
derive_rebuild() {  # <package> <rebuilt package> <release of the package> <release>
  local from to table subject author template
  from=$(package_version "$3")
  to=$(package_version "$4")
  own_folder_fresh "$work/rebuild"
  cp "$1" "$2"
  for table in Upgrade LaunchCondition; do
    msiinfo export "$1" "$table" |
      sed "s/\t$from\t/\t$to\t/g; s/(version $3)/(version $4)/" >"$work/rebuild/$table.idt"
  done
  subject=$(msiinfo suminfo "$1" | sed -n 's/^Subject: //p')
  author=$(msiinfo suminfo "$1" | sed -n 's/^Author: //p')
  template=$(msiinfo suminfo "$1" | sed -n 's/^Template: //p')
  # (msibuild reads the tables from its working folder, and takes -s last only.)
  (cd "$work/rebuild" && msibuild "$2" -i Upgrade.idt LaunchCondition.idt \
    -q "UPDATE \`Property\` SET \`Value\` = '$to' WHERE \`Property\` = 'ProductVersion'" \
    -q "UPDATE \`Property\` SET \`Value\` = '{$(new_guid)}' WHERE \`Property\` = 'ProductCode'" \
    -s "${subject/$3/$4}" "$author" "$template" "{$(new_guid)}")
  expect_eq "the rebuild $(basename "$2"): ProductVersion" "$to" \
    "$(package_property "$2" ProductVersion)"
}
new_guid() { tr a-f A-F </proc/sys/kernel/random/uuid; }

# The x86 package of this release, then the x64 package: it replaces the x86 product.
flow_x86_then_x64() {
  prepare_prefix
  state before
  install "$PACKAGE32" install-x86 ADDLOCAL=ALL
  expect_x86_alone "the x86 package" "$VERSION" "$X86_FOLDER"
  install "$PACKAGE" replace-x86
  expect_x64_alone "the x64 package over the x86 product" "$VERSION"
  expect_installed_dll "$BUILD_DLL" "$VERSION" "$BUILD_DLL32"
  # The x86 product's features come along (Development here), as in an upgrade of one
  # line, on Windows; Wine's MigrateFeatureStates does nothing (in an upgrade of one line
  # as well), and the x64 package installs its default feature.
  expect_eq "the x64 package's row for the x86 line: this release and older, migrating features" \
    "${UPGRADE_CODE_x86}	0.0.0	$(package_version "$VERSION")		769		ORVANE_X86_REPLACED" \
    "$(msiinfo export "$PACKAGE" Upgrade | tr -d '\r' | grep -F ORVANE_X86_REPLACED)"
  if diff -r "$STAGE" "$(unix_path "$folder")" >/dev/null &&
     diff -r "$STAGE32" "$(unix_path "$folder32")" >/dev/null; then
    pass "the x86 product's Development feature came along"
  elif grep -q 'Action ended .*MigrateFeatureStates. Return value 0' "$work/replace-x86.log"; then
    expect_runtime_files "after the x64 package replaced the x86 product"
    note "Wine's MigrateFeatureStates does nothing: the x64 package installed its default" \
      "feature, not the x86 product's Development feature"
  else
    fail "the x64 package installed neither the x86 product's features nor its default:"
    diff -r "$STAGE32" "$(unix_path "$folder32")" | head -20
  fi
  uninstall "$PACKAGE"
  expect_nothing_left "after the uninstall"
  state after
  expect_same_state before after "x86, the x64 package over it, uninstall"
}

# The x64 package, then the x86 packages (this release and the earlier one): they refuse
# to install beside it, whichever msiexec runs them.
flow_x64_then_x86() {
  prepare_prefix
  state before
  install "$PACKAGE" install-x64
  expect_x64_alone "the x64 package" "$VERSION"
  expect_refused "$PACKAGE32" refused-x86 ORVANE_X64_INSTALLED "$UPGRADE_CODE_x64" 64
  expect_refused "$PACKAGE32" refused-x86-msiexec32 ORVANE_X64_INSTALLED "$UPGRADE_CODE_x64" 32
  expect_refused "$EARLIER_PACKAGE" refused-earlier ORVANE_X64_INSTALLED "$UPGRADE_CODE_x64" 64
  expect_condition "$PACKAGE32" 'Installed OR NOT ORVANE_X64_INSTALLED' \
    "[ProductName] for 64-bit Windows (the x64 package) is installed; it serves 32-bit hosts too. This 32-bit package (version $VERSION) cannot be installed beside it: use the x64 package of this release instead, or remove the x64 product first."
  expect_x64_alone "after the refused x86 packages" "$VERSION"
  uninstall "$PACKAGE"
  expect_nothing_left "after the uninstall"
  state after
  expect_same_state before after "x64, the refused x86 packages, uninstall"
}

# The earlier release's x86 package in a folder of the user's choice, then the x64
# package: it replaces the earlier product and puts its 32-bit library where that was.
flow_earlier_then_x64() {
  prepare_prefix
  own_folder_fresh "$PREFIX/drive_c/CAD"
  state before
  install "$EARLIER_PACKAGE" install-earlier '"INSTALLDIR=C:\CAD\Orvane"'
  # (The earlier release binds the host's Ivorak.dll at load time: its clients run where
  # the host's folder is on PATH.)
  WINEPATH=$(windows_path "$EARLIER_HOST_DIR") \
    expect_x86_alone "the earlier release" "$EARLIER_VERSION" 'C:\CAD\Orvane'
  install "$PACKAGE" replace-earlier
  use_folders 'C:\Program Files\Orvane' 'C:\CAD\Orvane'
  expect_x64_alone "the x64 package over $EARLIER_VERSION" "$VERSION"
  expect_installed_dll "$BUILD_DLL" "$VERSION" "$BUILD_DLL32"
  expect_runtime_files "after the x64 package replaced $EARLIER_VERSION"
  uninstall "$PACKAGE"
  expect_nothing_left "after the uninstall"
  state after
  expect_same_state before after "$EARLIER_VERSION, the x64 package over it, uninstall"
  default_folders
}

# A rebuild whose release differs in the fourth field only replaces the product of its
# line, in either line.
flow_rebuild() {
  prepare_prefix
  local next line package rebuilt
  next=${VERSION%.*}.$((${VERSION##*.} + 1))
  state before
  for line in x64 x86; do
    package=$PACKAGE
    [ "$line" = x86 ] && package=$PACKAGE32
    rebuilt=$work/Orvane-$next-$line.msi
    derive_rebuild "$package" "$rebuilt" "$VERSION" "$next"
    install "$package" "install-$line"
    install "$rebuilt" "rebuild-$line"
    if [ "$line" = x64 ]; then
      expect_x64_alone "the x64 rebuild $next over $VERSION" "$next"
    else
      expect_x86_alone "the x86 rebuild $next over $VERSION" "$next" "$X86_FOLDER"
    fi
    uninstall "$rebuilt"
    expect_nothing_left "after the uninstall of the $line rebuild"
  done
  state after
  expect_same_state before after "both lines: release, rebuild over it, uninstall"
}

# A newer x86 product (the rebuild of this release) keeps the x64 package of this release
# out; the x64 package of the same rebuild replaces it.
flow_x86_newer() {
  prepare_prefix
  local next
  next=${VERSION%.*}.$((${VERSION##*.} + 1))
  derive_rebuild "$PACKAGE32" "$work/Orvane-$next-x86.msi" "$VERSION" "$next"
  derive_rebuild "$PACKAGE" "$work/Orvane-$next-x64.msi" "$VERSION" "$next"
  state before
  install "$work/Orvane-$next-x86.msi" install-x86
  expect_x86_alone "the x86 package $next" "$next" "$X86_FOLDER"
  expect_refused "$PACKAGE" refused-x64 ORVANE_X86_NEWER "$UPGRADE_CODE_x86" 64
  expect_condition "$PACKAGE" 'Installed OR NOT ORVANE_X86_NEWER' \
    "A newer release of the 32-bit package of [ProductName] is installed. This x64 package (version $VERSION) cannot replace it: use the x64 package of that release or a later one, or remove the 32-bit product first."
  expect_x86_alone "after the refused x64 package $VERSION" "$next" "$X86_FOLDER"
  install "$work/Orvane-$next-x64.msi" replace-x86
  expect_x64_alone "the x64 package $next over the x86 product $next" "$next"
  uninstall "$work/Orvane-$next-x64.msi"
  expect_nothing_left "after the uninstall"
  state after
  expect_same_state before after "x86 $next, the refused x64 $VERSION, x64 $next, uninstall"
}

# The signed x64 package of a release (tests/packaging/release_test.sh): installed with
# both features, our files in both folders verify against the CA that signed them, the
# signed libraries serve the clients of both bitnesses, and the uninstall leaves nothing.
flow_signed() {  # <package> <CA file>
  local package=$1 ca=$2 file
  prepare_prefix
  state before
  install "$package" install-signed ADDLOCAL=ALL
  expect_x64_alone "the signed x64 package" "$VERSION"
  for file in "$installed_dll" "$installed_dll32" "$folder\bin\kvdump.exe" \
              "$folder32\bin\kvdump.exe"; do
    if osslsigncode verify -CAfile "$ca" -in "$(unix_path "$file")" >"$work/verify.txt" 2>&1
    then
      pass "the installed $file: signature verified"
    else
      fail "the installed $file: signature does not verify:"
      tail -5 "$work/verify.txt"
    fi
  done
  uninstall "$package"
  expect_nothing_left "after the uninstall"
  state after
  expect_same_state before after "the signed x64 package: install, uninstall"
}

# A flow that failed half-way left installed files and a cached package: the next flow
# finds them and makes the prefix again, saying so, rather than removing them one by one.
flow_leftovers() {
  prepare_prefix
  mkdir -p "$PREFIX/drive_c/Program Files/Orvane/bin"
  echo left >"$PREFIX/drive_c/Program Files/Orvane/bin/Orvane.dll"
  echo left >"$PREFIX/drive_c/windows/Installer/left.msi"
  local said
  said=$(prepare_prefix 2>&1 >/dev/null)
  expect_eq "what prepare_prefix says of the leftovers" \
    "msi_test.sh: an earlier flow left C:/Program Files/Orvane C:/windows/Installer/left.msi in $PREFIX: it is made again" \
    "$said"
  if [ ! -e "$PREFIX/drive_c/Program Files/Orvane" ] &&
     [ ! -e "$PREFIX/drive_c/windows/Installer/left.msi" ] && prefix_ready &&
     [ "$(prepare_prefix 2>&1 >/dev/null)" = "" ]; then
    pass "the prefix made again holds no leftovers, is primed, and is taken as it is next time"
  else
    fail "the prefix made again: leftovers, not primed, or made again once more"
  fi
}

case "$flow" in
  install | registration | repair | upgrade | rollback | leftovers) "flow_$flow" ;;
  signed)
    if [ "$ARCH" != x64 ] || [ $# -ne 4 ]; then
      echo "msi_test.sh: the flow 'signed' takes the x64 tree's config, a package and a CA file" >&2
      exit 2
    fi
    flow_signed "$3" "$4" ;;
  x86_then_x64 | x64_then_x86 | earlier_then_x64 | rebuild | x86_newer)
    if [ "$ARCH" != x64 ]; then
      echo "msi_test.sh: the flow '$flow' needs the x64 tree's win64 prefix" >&2
      exit 2
    fi
    "flow_$flow" ;;
  *) echo "msi_test.sh: unknown flow '$flow'" >&2; exit 2 ;;
esac
finish
