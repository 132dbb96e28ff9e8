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
    wine wineboot --init >/dev/null 2>&1 || true
    wineserver -w
    touch "$prefix/.orvane-ready"
  fi
  # One server for the whole run; it ends by itself some minutes after the last client.
  # (A second start finds the running server and leaves at once.)
  wineserver -p300 >/dev/null 2>&1 || true
} 9>"$prefix.lock"

exec wine "$@"
