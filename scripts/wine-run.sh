#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix private to the build tree.
#   wine-run.sh --prefix DIR [--arch win32|win64] [--32|--64] program.exe [args...]
# (Each Windows build tree has a wine-run.sh of its own that names the tree's prefix and
# kind; a later --prefix takes precedence.)
# The prefix is created once (serialised by a lock file); one wineserver stays
# alive between runs so that later starts are quick. The user's own ~/.wine is
# never touched.
#
# A prefix of its own that no longer starts programs (files of Wine's lost, as a full disk
# was seen to do) says so on the standard error and is made again; so is the template.
#
# --arch picks the kind of a new prefix (default win32). A win64 prefix runs 64-bit
# programs with Wine's 64-bit loader (natively, no emulation) and 32-bit programs with
# the 32-bit loader, and has both registry views. Which loader runs a program file is
# read from its PE header; --32 or --64 decides for a built-in program given by name
# (regsvr32, reg, cscript, msiexec ...), which is 64-bit by default in a win64 prefix.
set -euo pipefail
. "$(dirname "$0")/errtrap.sh"  # a stop says why
. "$(dirname "$0")/ownfolder.sh"

prefix=${ORVANE_WINEPREFIX:-}
arch=${ORVANE_WINEARCH:-win32}
bits=
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --32) bits=32; shift ;;
    --64) bits=64; shift ;;
    *) break ;;
  esac
done
if [ -z "$prefix" ]; then
  echo "wine-run.sh: no prefix given (--prefix DIR or ORVANE_WINEPREFIX)" >&2
  exit 2
fi
case "$arch" in
  win32|win64) ;;
  *) echo "wine-run.sh: --arch is win32 or win64, not '$arch'" >&2; exit 2 ;;
esac
if [ $# -eq 0 ]; then
  echo "wine-run.sh: no program given" >&2
  exit 2
fi
prefix=$(realpath -m -- "$prefix")  # (Wine takes an absolute path only)

# The machine a PE file is built for: 32 (i386), 64 (AMD64), or nothing.
pe_bits() {
  [ -f "$1" ] || return 0
  local lfanew machine
  lfanew=$(od -An -t u4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ') || return 0
  [ -n "$lfanew" ] || return 0
  machine=$(od -An -t x2 -j $((lfanew + 4)) -N 2 "$1" 2>/dev/null | tr -d ' ') || return 0
  case "$machine" in
    014c) echo 32 ;;
    8664) echo 64 ;;
  esac
}

wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=wine64
loader=wine
if [ "$arch" = win64 ]; then
  [ -n "$bits" ] || bits=$(pe_bits "$1")
  [ "$bits" = 32 ] || loader=$wine64
elif [ "$(pe_bits "$1")" = 64 ]; then
  echo "wine-run.sh: $1 is a 64-bit program; it needs a win64 prefix (--arch win64)" >&2
  exit 2
fi

export WINEPREFIX=$prefix
export WINEARCH=$arch
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# A new prefix is a copy of a template beside it (wineprefix-template-<arch>), a prefix of
# its kind booted once and never run in: Wine's own programs, libraries and tables under
# C:\windows are hard links to the template's, everything else (registry, settings) is
# copied. A further prefix so takes a few MB instead of 0.6 GB (win32) or 1.3 GB (win64),
# and no boot. (Wine replaces those files rather than writing into them; the tests only
# add files of their own there.)
template=$(dirname "$prefix")/wineprefix-template-$arch

# Files of a prefix without which Wine starts no program (checked: each one deleted alone
# makes cmd /c exit fail, without a word, exit code 53), those that the COM programs load
# besides, and the registry. A disk that filled up took user32, shell32 and ucrtbase from a
# prefix and left its ready mark.
key_files=(kernel32.dll kernelbase.dll user32.dll gdi32.dll win32u.dll shell32.dll
  shlwapi.dll advapi32.dll msvcrt.dll ucrtbase.dll ole32.dll oleaut32.dll combase.dll
  rpcrt4.dll)
lost_files() {  # <prefix>: the key files it lacks or holds empty, on one line (the first
  # ones of many)
  local dir file lost=() dirs=(system32)
  [ "$arch" = win64 ] && dirs+=(syswow64)
  for file in system.reg user.reg; do [ -s "$1/$file" ] || lost+=("$file"); done
  for dir in "${dirs[@]}"; do
    for file in "${key_files[@]}"; do
      [ -s "$1/drive_c/windows/$dir/$file" ] || lost+=("drive_c/windows/$dir/$file")
    done
  done
  if [ ${#lost[@]} -gt 4 ]; then
    echo "${lost[*]:0:3} and $((${#lost[@]} - 3)) more"
  else
    echo "${lost[*]}"
  fi
}
stop_server() {  # <prefix>: its wineserver (and so its programs) ended
  WINEPREFIX=$1 wineserver -k >/dev/null 2>&1 9>&- 8>&- || true
  WINEPREFIX=$1 wineserver -w >/dev/null 2>&1 9>&- 8>&- || true
}
remove_damaged() {  # <prefix or template> <what is wrong>: said, and the folder removed
  echo "wine-run.sh: the Wine prefix $1 no longer starts programs ($2); it is made again" >&2
  stop_server "$1"
  own_folder_remove "$1"
}
boot_prefix() {  # <folder>: a booted prefix there, marked ready
  own_folder_fresh "$1"
  local boot=wine lost
  [ "$arch" = win64 ] && boot=$wine64
  WINEPREFIX=$1 "$boot" wineboot --init </dev/null >/dev/null 2>&1 8>&- 9>&- || true
  WINEPREFIX=$1 wineserver -w 8>&- 9>&-
  lost=$(lost_files "$1")
  if [ -n "$lost" ]; then
    echo "wine-run.sh: wineboot made no complete prefix in $1 (missing: $lost); is the disk" \
      "full? It is made again on the next run" >&2
    exit 1
  fi
  echo "$arch" >"$1/.orvane-ready"
}
copy_template() {  # the template's files into $prefix, linked or copied as above
  cp -al --remove-destination "$template/." "$prefix/"
  (cd "$template" && find . -type f ! \( -path './drive_c/windows/*' \( -iname '*.dll' \
      -o -iname '*.exe' -o -iname '*.nls' -o -iname '*.drv' -o -iname '*.sys' -o -iname '*.vxd' \
      -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.tlb' -o -iname '*.ds' \
      -o -iname '*.com' -o -iname '*.ax' -o -iname '*.msstyles' -o -iname '*.icm' \
      -o -iname '*.mod' \) \) -print0) |
    while IFS= read -r -d '' file; do
      cp -a --remove-destination "$template/$file" "$prefix/$file"
    done
  rm -f "$prefix/.orvane-ready"
  echo "$arch" >"$prefix/.orvane-ready"
}
make_prefix() {  # [fresh-template]: $prefix made from the template (a sound one, made first
  # when needed; made again in any case with fresh-template)
  # (A prefix whose creation stopped half-way is made again; a folder that is not such a
  # prefix is left alone.)
  own_folder_fresh "$prefix"
  {
    flock 8
    local lost
    if [ "$(cat "$template/.orvane-ready" 2>/dev/null)" = "$arch" ]; then
      lost=$(lost_files "$template")
      if [ -n "$lost" ]; then
        remove_damaged "$template" "missing: $lost"
      elif [ "${1:-}" = fresh-template ]; then
        remove_damaged "$template" "a prefix copied from it did not start cmd /c exit either"
      fi
    fi
    [ "$(cat "$template/.orvane-ready" 2>/dev/null)" = "$arch" ] || boot_prefix "$template"
  } 8>"$template.lock"
  copy_template
}
# One server for the whole run; it ends by itself some minutes after the last client.
# When this call started it, the prefix's background services are started here too,
# detached from our output (otherwise they would inherit the test's stdout and keep its
# pipe open long after the test has ended), and that start must succeed.
started=$(mktemp "${TMPDIR:-/tmp}/wine-run-start.XXXXXX")
trap 'rm -f "$started"' EXIT
starts() {  # no server running, or one started here and cmd /c exit ran in it
  WINEPREFIX=$prefix wineserver -p300 </dev/null >/dev/null 2>&1 9>&- || return 0
  "$loader" cmd /c exit </dev/null >"$started" 2>&1 9>&-
}

mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ ! -f "$prefix/.orvane-ready" ]; then
    make_prefix
  elif [ "$(cat "$prefix/.orvane-ready")" != "$arch" ] &&
       { [ "$arch" = win64 ] || [ "$(cat "$prefix/.orvane-ready")" = win64 ]; }; then
    echo "wine-run.sh: $prefix is a $(cat "$prefix/.orvane-ready") prefix, not $arch" >&2
    exit 2
  else
    lost=$(lost_files "$prefix")
    if [ -n "$lost" ]; then
      remove_damaged "$prefix" "missing: $lost"
      make_prefix
    fi
  fi
  # (Processes started here must not inherit the lock: a daemon holding it would keep
  # every later run waiting.)
  # A start that fails: the prefix is made again from the template; when that fails too,
  # the template is made again as well.
  for remake in "" fresh-template last; do
    code=0
    starts || code=$?
    [ "$code" != 0 ] || break
    why="cmd /c exit: exit code $code"
    said=$(tr -d '\r' <"$started" | head -3 | tr '\n' ' ')
    [ -z "$said" ] || why="$why, \"${said% }\""
    if [ "$remake" = last ]; then
      echo "wine-run.sh: the Wine prefix $prefix, made again from a new template, does not" \
        "start programs either ($why)" >&2
      exit 1
    fi
    remove_damaged "$prefix" "$why"
    make_prefix $remake
  done
} 9>"$prefix.lock"

# Programs that Wine starts on behalf of the test (the desktop process, services)
# inherit its standard handles. Output goes through a file so that no such process
# holds the caller's pipe open after the program has ended.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out" "$started"' EXIT
rc=0
"$loader" "$@" >"$out" 2>&1 || rc=$?
cat "$out"
exit $rc
