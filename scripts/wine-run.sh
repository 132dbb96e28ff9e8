#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix private to the build tree.
#   wine-run.sh --prefix DIR program.exe [args...]
# The prefix is created once (serialised by a lock file); one wineserver stays
# alive between runs so that later starts are quick. The user's own ~/.wine is
# never touched.
set -euo pipefail

prefix=${ORVANE_WINEPREFIX:-}
if [ "${1:-}" = "--prefix" ]; then
  prefix=$2
  shift 2
fi
if [ -z "$prefix" ]; then
  echo "wine-run.sh: no prefix given (--prefix DIR or ORVANE_WINEPREFIX)" >&2
  exit 2
fi

export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ ! -f "$prefix/.orvane-ready" ]; then
    rm -rf "$prefix"
    wine wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&-
    touch "$prefix/.orvane-ready"
  fi
  # (Processes started here must not inherit the lock: a daemon holding it would keep
  # every later run waiting.)
  # One server for the whole run; it ends by itself some minutes after the last client.
  # When this call started it, the prefix's background services are started here too,
  # detached from our output: otherwise they would inherit the test's stdout and keep
  # its pipe open long after the test has ended.
  if wineserver -p300 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
} 9>"$prefix.lock"

# Programs that Wine starts on behalf of the test (the desktop process, services)
# inherit its standard handles. Output goes through a file so that no such process
# holds the caller's pipe open after the program has ended.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out"' EXIT
set +e
wine "$@" >"$out" 2>&1
rc=$?
set -e
cat "$out"
exit $rc
