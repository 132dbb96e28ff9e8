#!/usr/bin/env bash
# The scripts remove only folders they made: own_folder_fresh and own_folder_remove on every
# kind of thing that may stand at the path, and wine-run.sh given folders at its prefix's
# and its template's places that it did not make (no Wine runs).
#   ownfolder_test.sh <source dir> <work folder>
. "$(dirname "$0")/start.sh" "$1" "$2"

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

# wine-run.sh and folders at the places of its prefix and its template: what it did not
# make it refuses before Wine runs, and keeps; a prefix of its own whose Wine files are
# gone it says is damaged and removes. Each row: the case, then whether the prefix (P) and
# the template (T) are missing, foreign (someone's files), someone's Wine prefix, or a
# damaged prefix of its own; then the text the message must hold.
wine_prefix() {  # <kind> <path>
  case "$1" in
    missing) ;;
    foreign) mkdir -p "$2" && echo keep >"$2/keep" ;;
    wine) mkdir -p "$2/drive_c/windows/system32" && echo keep >"$2/system.reg" &&
          echo keep >"$2/user.reg" ;;
    damaged) mkdir -p "$2/drive_c/windows/system32" && echo win32 >"$2/.orvane-ready" &&
             echo kept >"$2/system.reg" && echo kept >"$2/user.reg" ;;
  esac
}
wine_kept() {  # <kind> <path>: what was there is there as it was
  case "$1" in
    foreign) [ "$(ls -A "$2")" = keep ] ;;
    wine) [ "$(cat "$2/system.reg")" = keep ] && [ -d "$2/drive_c/windows/system32" ] ;;
    *) true ;;
  esac
}
for row in "someone's folder as the prefix|foreign|missing|$work/wr-1/prefix was not made" \
           "someone's Wine prefix as the prefix|wine|missing|$work/wr-2/prefix was not made" \
           "a relative --prefix, someone's folder|foreign|missing|$work/wr-3/prefix was not made" \
           "someone's folder at the template's place|missing|foreign|$work/wr-4/wineprefix-template-win32 was not made" \
           "a damaged prefix of its own, someone's template|damaged|wine|$work/wr-5/prefix no longer starts programs (missing: drive_c/windows/system32/kernel32.dll"; do
  IFS='|' read -r what p t message <<<"$row"
  n=$((${n:-0} + 1))
  mkdir "$work/wr-$n"
  wine_prefix "$p" "$work/wr-$n/prefix"
  wine_prefix "$t" "$work/wr-$n/wineprefix-template-win32"
  given=$work/wr-$n/prefix
  [ "$n" = 3 ] && given=wr-$n/prefix
  code=0
  (cd "$work" && bash "$source_dir/scripts/wine-run.sh" --prefix "$given" cmd /c exit) \
    >"$work/out.txt" 2>&1 || code=$?
  if [ "$code" != 0 ] && grep -qF -- "$message" "$work/out.txt" &&
     grep -q "was not made by this project's scripts" "$work/out.txt" &&
     wine_kept "$p" "$work/wr-$n/prefix" && wine_kept "$t" "$work/wr-$n/wineprefix-template-win32" &&
     { [ "$p" != damaged ] || [ ! -e "$work/wr-$n/prefix/system.reg" ]; }; then
    removed=
    [ "$p" = damaged ] && removed=" (the damaged prefix removed)"
    pass "wine-run.sh, $what: refused$removed, and kept"
  else
    fail "wine-run.sh, $what: exit $code, prefix: $(ls -A "$work/wr-$n/prefix" 2>&1 | tr '\n' ' ')"
    cat "$work/out.txt"
  fi
done

[ "$failures" -eq 0 ] || { echo "== $failures failed"; exit 1; }
own_folder_remove "$work"
echo "== all passed"
