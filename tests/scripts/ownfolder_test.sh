#!/usr/bin/env bash
# The scripts remove only folders they made: own_folder_fresh and own_folder_remove on every
# kind of thing that may stand at the path, and wine-run.sh given a folder that is not a
# prefix it made.
#   ownfolder_test.sh <source dir> <work folder>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
source_dir=$1
. "$source_dir/scripts/ownfolder.sh"
work=$2
own_folder_fresh "$work"

failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# What stands at the path before, and whether it may be removed.
prepare() {  # <case> <path>
  case "$1" in
    missing) ;;
    empty) mkdir "$2" ;;
    marked) mkdir "$2" && : >"$2/$ORVANE_MADE" && echo old >"$2/old" ;;
    prefix) mkdir -p "$2/drive_c" && echo win32 >"$2/.orvane-ready" ;;
    foreign) mkdir "$2" && echo keep >"$2/keep" ;;
    hidden) mkdir "$2" && echo keep >"$2/.keep" ;;
    link) mkdir "$2.target" && : >"$2.target/$ORVANE_MADE" && ln -s "$2.target" "$2" ;;
    file) echo keep >"$2" ;;
  esac
}
kept() {  # <case> <path>: what was there is still there
  case "$1" in
    empty) [ -d "$2" ] && [ -z "$(ls -A "$2")" ] ;;
    foreign) [ -f "$2/keep" ] ;;
    hidden) [ -f "$2/.keep" ] ;;
    link) [ -L "$2" ] && [ -f "$2.target/$ORVANE_MADE" ] ;;
    file) [ -f "$2" ] && [ "$(cat "$2")" = keep ] ;;
  esac
}
done_as_asked() {  # <action> <path>: removed, or made holding the mark alone
  if [ "$1" = remove ]; then [ ! -e "$2" ]; else [ "$(ls -A "$2")" = "$ORVANE_MADE" ]; fi
}
# Each row: what stands at the path, then whether own_folder_fresh and own_folder_remove
# may go ahead there (an empty folder someone else made is marked for use, never removed).
for row in missing:yes:yes empty:yes:no marked:yes:yes prefix:yes:yes foreign:no:no \
           hidden:no:no link:no:no file:no:no; do
  IFS=: read -r case fresh remove <<<"$row"
  for action in fresh remove; do
    ours=$fresh
    [ "$action" = remove ] && ours=$remove
    path=$work/$action-$case
    prepare "$case" "$path"
    code=0
    (own_folder_$action "$path") >"$work/out.txt" 2>&1 || code=$?
    if [ "$ours" = yes ]; then
      if [ "$code" = 0 ] && done_as_asked "$action" "$path"; then
        pass "$action, $case: done"
      else
        fail "$action, $case: exit $code, $(ls -A "$path" 2>&1 | tr '\n' ' ')"
        cat "$work/out.txt"
      fi
    elif [ "$code" != 0 ] && grep -q "was not made by this project's scripts" "$work/out.txt" &&
         kept "$case" "$path"; then
      pass "$action, $case: refused and kept"
    else
      fail "$action, $case: exit $code, kept: $(kept "$case" "$path" && echo yes || echo no)"
      cat "$work/out.txt"
    fi
  done
done

# A prefix folder that wine-run.sh did not make is not made into one (nor removed).
mkdir "$work/not-a-prefix" && echo keep >"$work/not-a-prefix/keep"
code=0
bash "$source_dir/scripts/wine-run.sh" --prefix "$work/not-a-prefix" cmd /c exit \
  >"$work/out.txt" 2>&1 || code=$?
if [ "$code" != 0 ] && [ "$(ls -A "$work/not-a-prefix")" = keep ] &&
   grep -q "was not made by this project's scripts" "$work/out.txt"; then
  pass "wine-run.sh refuses a folder that is not its prefix"
else
  fail "wine-run.sh and a folder that is not its prefix: exit $code, $(ls -A "$work/not-a-prefix" | tr '\n' ' ')"
  cat "$work/out.txt"
fi

[ "$failures" -eq 0 ] || { echo "== $failures failed"; exit 1; }
own_folder_remove "$work"
echo "== all passed"
