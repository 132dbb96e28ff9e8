#!/usr/bin/env bash
# The Windows Installer packages under Wine's msiexec, one flow per call:
#   msi_test.sh <config> install|registration|repair|upgrade|rollback
# <config> (written by tests/packaging/CMakeLists.txt) names the packages, the Wine
# prefix of these tests, the probe program and the folders. Every flow starts from the
# same state of the prefix and ends with the product removed; it compares the state
# before the install with the state after the uninstall: an export of HKLM\Software and
# HKCU\Software, and the list of files and folders of drive C: (without the temporary
# folders). It prints PASS or FAIL per check and fails when any check failed.
set -euo pipefail
config=$1
flow=$2
# shellcheck source=/dev/null
source "$config"

# The upgrade code of the 32-bit package line (packaging/orvane.wxs).
UPGRADE_CODE_X86="{FF9488D4-949E-4DFA-9165-A2E5B9538E51}"

work=$WORK/$flow
rm -rf "$work"
mkdir -p "$work"
# Where the product is installed: Program Files, or the folder a flow gives (INSTALLDIR).
use_folder() {  # <Windows path on drive C:>
  folder=$1
  program_files="$PREFIX/drive_c/$(echo "${1#C:\\}" | tr '\\' /)"
  installed_dll="$1\bin\Orvane.dll"
}
use_folder 'C:\Program Files\Orvane'

failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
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
# A Windows path for a Unix path (Wine's drive Z: is the Unix root).
windows_path() { echo "Z:${1//\//\\}"; }
probe() { wine_run "$PROBE" "$@" | tr -d '\r'; }
# msiexec with the given arguments; prints its whole exit code.
msiexec_code() { probe run "msiexec $*" | sed -n 's/^exit code //p'; }
package_arg() { echo "\"$(windows_path "$1")\""; }
log_arg() { echo "/l*v \"$(windows_path "$work/$1.log")\""; }

# --- The prefix: created once, primed, and put back into that state for every flow.

# (Changes of the priming below change this, so that existing prefixes are made again.)
PRIMING="msiexec, cscript, client: 1"
prefix_ready() {
  [ -f "$PREFIX/.orvane-ready" ] && [ "$(cat "$PREFIX.pristine/priming" 2>/dev/null)" = "$PRIMING" ]
}

stop_wine() {
  WINEPREFIX=$PREFIX wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$PREFIX wineserver -w >/dev/null 2>&1 || true
}

prepare_prefix() {
  if ! prefix_ready; then
    rm -rf "$PREFIX" "$PREFIX.pristine"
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
    wine_run cscript //nologo "$(windows_path "$JS_CLIENT")" >/dev/null 2>&1 || true
    probe client "$installed_dll" >/dev/null 2>&1 || true
    stop_wine
    mkdir -p "$PREFIX.pristine"
    cp "$PREFIX"/*.reg "$PREFIX.pristine/"
    echo "$PRIMING" >"$PREFIX.pristine/priming"
    (cd "$PREFIX/drive_c" && find windows/Installer -mindepth 1 | LC_ALL=C sort) \
      >"$PREFIX.pristine/installer-cache.txt"
  else
    # What an earlier flow may have left (one that failed): the installed folders, the
    # installer's cached packages and every registry change.
    stop_wine
    rm -rf "$PREFIX/drive_c/Program Files/Orvane" "$PREFIX/drive_c/Program Files (x86)/Orvane" \
      "$PREFIX/drive_c/Orvane SDK" "$PREFIX/drive_c/CAD"
    (cd "$PREFIX/drive_c" && find windows/Installer -mindepth 1 | LC_ALL=C sort) |
      comm -23 - "$PREFIX.pristine/installer-cache.txt" |
      while read -r left; do rm -rf "$PREFIX/drive_c/$left"; done
    cp "$PREFIX.pristine"/*.reg "$PREFIX/"
  fi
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

uninstall() {  # <package>: expects success and no product left
  local code
  code=$(msiexec_code /x "$(package_arg "$1")" /qn "$(log_arg uninstall)")
  expect_eq "msiexec /x $(basename "$1") /qn" 0 "$code"
  expect_eq "installed products after the uninstall" "" "$(probe products "$UPGRADE_CODE_X86")"
}

expect_products() {  # <version>: exactly one installed product of the line, that version
  local products
  products=$(probe products "$UPGRADE_CODE_X86")
  if [ "$(echo "$products" | grep -c .)" = 1 ] && [[ "$products" == *" $1 Orvane" ]]; then
    pass "one product installed: $products"
  else
    fail "installed products: expected one of version $1, got: $products"
  fi
}

expect_client() {  # <what>: the C++ client and the JScript client work with the installed DLL
  local out
  if out=$(probe client "$installed_dll"); then
    pass "$1: C++ client by ProgID through IDispatch"
  else
    fail "$1: C++ client:"
    echo "$out"
  fi
  out=$(wine_run cscript //nologo "$(windows_path "$JS_CLIENT")" | tr -d '\r')
  if [ "$out" = "$JS_EXPECTED" ]; then
    pass "$1: JScript client by ProgID"
  else
    fail "$1: JScript client printed:"
    echo "$out"
  fi
}

JS_EXPECTED="Orvane.KvIStreamFiler.1: Detach=0 LoadString=[]
Orvane.KvIStreamFiler.1: Attach(0) returns undefined, Detach=0
Orvane.KvIStreamFiler.1: NoSuchMethod refused
Orvane.KvIStreamFiler: Detach=0 LoadString=[]
Orvane.KvIStreamFiler: Attach(0) returns undefined, Detach=0
Orvane.KvIStreamFiler: NoSuchMethod refused
Orvane.NoSuchClass refused"

expect_installed_dll() {  # <build's Orvane.dll> <version>
  if cmp -s "$1" "$program_files/bin/Orvane.dll"; then
    pass "the installed Orvane.dll is the build's"
  else
    fail "the installed Orvane.dll differs from $1"
  fi
  expect_eq "file version of the installed Orvane.dll" "$2" "$(probe version "$installed_dll")"
}

expect_registered_path() {  # the class and the type library lead to the installed file
  local registry
  registry=$(probe registry)
  if grep -qF "\\InprocServer32|@=$installed_dll" <<<"$registry" &&
     grep -qF "\\0\\win32|@=$installed_dll" <<<"$registry"; then
    pass "InprocServer32 and the type library name $installed_dll"
  else
    fail "the registration does not name $installed_dll:"
    echo "$registry"
  fi
}

# --- The flows

flow_install() {
  prepare_prefix
  state before
  install "$PACKAGE" install ADDLOCAL=ALL
  # Every file of the install tree, and nothing else, in Program Files.
  if diff -r "$STAGE" "$program_files" >"$work/files.diff"; then
    pass "Program Files\\Orvane holds exactly the install tree ($(find "$STAGE" -type f | wc -l) files)"
  else
    fail "Program Files\\Orvane differs from the install tree:"
    head -20 "$work/files.diff"
  fi
  expect_installed_dll "$BUILD_DLL" "$VERSION"
  expect_products "$VERSION"
  expect_registered_path
  expect_client "after the install"

  # The consumer project builds against the installed CMake package and runs.
  local consumer=$work/consumer
  if cmake -S "$SOURCE_DIR/tests/consumer" -B "$consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_PREFIX_PATH="$program_files" \
       >"$work/consumer.log" 2>&1 &&
     cmake --build "$consumer" >>"$work/consumer.log" 2>&1 &&
     grep -q "Orvane_DIR:PATH=$program_files/lib/cmake/Orvane" "$consumer/CMakeCache.txt"; then
    pass "the consumer project builds against the installed CMake package"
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

flow_registration() {
  prepare_prefix
  state before
  # The default features (Runtime alone), in a folder of the user's choice.
  use_folder 'C:\Orvane SDK'
  install "$PACKAGE" install "\"INSTALLDIR=$folder\""
  local expected actual
  expected=$(cd "$STAGE" && find . -path './bin/*.dll' -type f | LC_ALL=C sort)
  actual=$(cd "$program_files" && find . -type f | LC_ALL=C sort)
  expect_eq "files of the Runtime feature" "$(echo $expected)" "$(echo $actual)"

  # The package's rows, and the same with the type library's title read back the way the
  # system's registration reads it: stored in code page 936 and decoded in the ANSI code
  # page of the process (under Wine, that of LANG/LC_ALL).
  probe registry >"$work/package.txt"
  probe registry --title-in-acp 936 >"$work/package-as-registered.txt"
  if grep -qF 'TypeLib\{304D66EC-4F7E-4334-97C8-E1A773128EBC}\1.0|@=Orvane 1.0 类型库' \
       "$work/package.txt"; then
    pass "the type library's title is written as its Chinese text"
  else
    fail "the type library's title:"
    grep -F '\1.0|@=' "$work/package.txt" || true
  fi

  expect_eq "regsvr32 /u of the installed library" "exit code 0" \
    "$(probe run "regsvr32 /s /u \"$installed_dll\"")"
  expect_eq "registration left after regsvr32 /u" "" "$(probe registry)"
  expect_eq "regsvr32 of the installed library" "exit code 0" \
    "$(probe run "regsvr32 /s \"$installed_dll\"")"
  probe registry >"$work/regsvr32.txt"
  if diff -u "$work/package-as-registered.txt" "$work/regsvr32.txt" >"$work/registration.diff"; then
    pass "the package wrote what regsvr32 writes: $(grep -c '^K ' "$work/regsvr32.txt") keys, $(grep -c '^V ' "$work/regsvr32.txt") values"
  else
    fail "the package and regsvr32 differ (- package, + regsvr32):"
    cat "$work/registration.diff"
  fi

  uninstall "$PACKAGE"
  state after
  expect_same_state before after "install, regsvr32 /u, regsvr32 and uninstall"
}

flow_repair() {
  prepare_prefix
  state before
  install "$PACKAGE" install
  rm "$program_files/bin/Orvane.dll"
  if probe client "$installed_dll" >"$work/broken-client.txt"; then
    fail "the client still works without Orvane.dll"
  else
    pass "without Orvane.dll the client fails"
  fi
  local code
  code=$(msiexec_code /fa "$(package_arg "$PACKAGE")" /qn "$(log_arg repair)")
  if [ "$code" = 0 ] && [ -f "$program_files/bin/Orvane.dll" ]; then
    pass "msiexec /fa $(basename "$PACKAGE") /qn"
  else
    # Wine's msiexec hands the argument of /f on as a product code when it is a package
    # path, and does nothing with a product code (exit code 1605 and 1). The same repair
    # in the form msiexec documents for it: REINSTALL=ALL with the /f letters as
    # REINSTALLMODE.
    echo "NOTE msiexec /fa $(basename "$PACKAGE") /qn under Wine: exit code $code, Orvane.dll" \
      "$([ -f "$program_files/bin/Orvane.dll" ] && echo restored || echo "not restored");" \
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
  mkdir -p "$PREFIX/drive_c/CAD"
  use_folder 'C:\CAD\Orvane'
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
  expect_eq "files in $folder after the upgrade" \
    "$(cd "$STAGE" && find . -path './bin/*.dll' -type f | LC_ALL=C sort | tr '\n' ' ')" \
    "$(cd "$program_files" && find . -type f | LC_ALL=C sort | tr '\n' ' ')"
  expect_registered_path
  expect_client "after the upgrade to $VERSION"

  # The older package refuses to replace the newer product and leaves it as it is.
  state upgraded
  local code
  code=$(msiexec_code /i "$(package_arg "$EARLIER_PACKAGE")" /qn "$(log_arg downgrade)")
  expect_eq "msiexec /i $(basename "$EARLIER_PACKAGE") /qn over $VERSION" 1603 "$code"
  state refused
  expect_same_state upgraded refused "the refused downgrade"
  expect_products "$VERSION"
  # The message of the refusal is the package's launch condition: Windows shows it and
  # writes it into the log. Wine's installer shows it in a message box only when it has
  # a user interface, and neither logs it nor hands it to an installer front end: the
  # test checks the condition and its message in the package.
  local condition
  condition=$(msiinfo export "$EARLIER_PACKAGE" LaunchCondition | tr -d '\r' | sed -n 4p)
  expect_eq "the refusal's condition and message in $(basename "$EARLIER_PACKAGE")" \
    "NOT WIX_DOWNGRADE_DETECTED	A newer version of [ProductName] is already installed. This package (version [ProductVersion]) cannot replace it; remove the newer version first." \
    "$condition"

  uninstall "$PACKAGE"
  state after
  expect_same_state before after "install $EARLIER_VERSION, upgrade, refused downgrade, uninstall"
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
  if [ "$code" != 0 ]; then
    pass "the failing package's install fails (exit code $code)"
  else
    fail "the failing package installed"
  fi
  if grep -q 'InstallFiles' "$work/failing.log" && grep -q 'WriteRegistryValues' "$work/failing.log" &&
     grep -q 'Action start .*OrvaneFailingStep' "$work/failing.log"; then
    pass "the failure came after the files and the registry values were written"
  else
    fail "the log does not show the failing step after InstallFiles and WriteRegistryValues"
  fi
  expect_eq "installed products after the failure" "" "$(probe products "$UPGRADE_CODE_X86")"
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
    pass "rollback: registry as before, except $(echo "$left" | grep -c .) empty component keys that Wine's installer leaves"
    echo "$left" | head -3 | sed 's/^> /  for example /'
  else
    fail "rollback: registry changed:"
    echo "$other" | head -40
  fi
}

case "$flow" in
  install | registration | repair | upgrade | rollback) "flow_$flow" ;;
  *) echo "msi_test.sh: unknown flow '$flow'" >&2; exit 2 ;;
esac
finish
