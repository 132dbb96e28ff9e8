#!/usr/bin/env bash
# The README's command for the filer's timing under Wine, as it stands there but with one
# round instead of its 40 (the figures are the benchmark's, not this test's): it must run
# and print both ratios.
#   timing_command.sh <source dir> <64-bit build dir>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
source_dir=$1
tree=$(cd "$2" && pwd)
command=$(sed -n '/^<!-- timing command: run by tests\/docs\/timing_command.sh -->$/,/^<!-- end of timing command -->$/p' \
            "$source_dir/README.md" | sed -n 's/^    //p')
[ -n "$command" ] || { echo "FAIL README.md has no timing command"; exit 1; }
run=$(sed -e "s|build/windows-x64|$tree|g" -e 's/ [0-9][0-9]*$/ 1/' <<<"$command")
echo "$run"
output=$(cd "$source_dir" && bash -euo pipefail -c "$run" 2>&1 | tr -d '\r') ||
  { echo "$output"; echo "FAIL the README's timing command failed"; exit 1; }
echo "$output"
if grep -q '^save: direct .* ratio [0-9.]*$' <<<"$output" && grep -q '^load: direct .* ratio [0-9.]*$' <<<"$output"; then
  echo "PASS the README's timing command printed both ratios"
else
  echo "FAIL the README's timing command printed no ratios"; exit 1
fi
