#!/usr/bin/env bash
# packaging/sign.sh takes key and password files that their owner alone may read or write,
# and refuses any other mode before it signs anything: each mode of the table for either
# file, through sign.sh --check, and once through a signing, whose file stays as it was.
#   sign_modes_test.sh <source dir> <work folder>
. "$(dirname "$0")/start.sh" "$1" "$2"

# (sign.sh --check reads neither file's contents.)
echo "not a certificate" >"$work/key.pfx"
echo "not a password" >"$work/password"
echo "a file to sign" >"$work/file.dll"
cp "$work/file.dll" "$work/file.dll.before"
sign() {  # <key mode> <password mode> <sign.sh arguments...>: its exit code, output in out.txt
  chmod "$1" "$work/key.pfx"
  chmod "$2" "$work/password"
  local code=0
  ORVANE_SIGN_PFX=$work/key.pfx ORVANE_SIGN_PASSWORD_FILE=$work/password \
    bash "$source_dir/packaging/sign.sh" "${@:3}" >"$work/out.txt" 2>&1 || code=$?
  echo "$code"
}
# Each row: a mode, and whether sign.sh takes a file of that mode.
for row in 600:yes 400:yes 640:no 604:no 660:no 620:no 602:no 700:yes 610:no; do
  IFS=: read -r mode taken <<<"$row"
  for file in key password; do
    if [ "$file" = key ]; then modes=("$mode" 600) path=$work/key.pfx
    else modes=(600 "$mode") path=$work/password; fi
    code=$(sign "${modes[@]}" --check)
    if [ "$taken" = yes ]; then
      if [ "$code" = 0 ] && grep -q '^signing with' "$work/out.txt"; then
        pass "the $file file of mode $mode is taken"
      else
        fail "the $file file of mode $mode: exit $code: $(cat "$work/out.txt")"
      fi
    elif [ "$code" != 0 ] &&
         grep -qxF "sign.sh: $path is accessible to users other than its owner (mode $mode): chmod go-rwx it first" \
           "$work/out.txt"; then
      pass "the $file file of mode $mode is refused"
    else
      fail "the $file file of mode $mode: exit $code, expected a refusal: $(cat "$work/out.txt")"
    fi
  done
done
# A signing with a group-readable key stops before osslsigncode runs.
code=$(sign 640 600 "$work/file.dll")
if [ "$code" != 0 ] && grep -qF "accessible to users other than its owner (mode 640)" "$work/out.txt" &&
   cmp -s "$work/file.dll" "$work/file.dll.before" && [ ! -e "$work/file.dll.signing" ]; then
  pass "signing with a key of mode 640 is refused, the file unchanged"
else
  fail "signing with a key of mode 640: exit $code, $(cat "$work/out.txt")"
fi

[ "$failures" -eq 0 ] || { echo "== $failures failed"; exit 1; }
own_folder_remove "$work"
echo "== all passed"
