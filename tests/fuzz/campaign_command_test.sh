#!/usr/bin/env bash
# The kvdump fuzzing campaign's commands, as docs/measurements.md shows them, run from the
# source folder with a small budget: 2 jobs of 300 executions, in a folder of this test's
# own instead of build/fuzz-campaign. Every job must end with its statistics.
#   campaign_command_test.sh <source dir> <work folder>
set -euo pipefail
. "$(dirname "$0")/../../scripts/errtrap.sh"  # a stop says why
source_dir=$(cd "$1" && pwd)
. "$source_dir/scripts/ownfolder.sh"
work=$(realpath -m "$2")
own_folder_fresh "$work"

commands=$(awk '/^## Fuzzing/ { section = 1 } section && /^Reproduced by/ { block = 1; next }
                block && /^    / { print substr($0, 5); next } block && NF { exit }' \
             "$source_dir/docs/measurements.md")
[ -n "$commands" ] || { echo "FAIL no campaign commands in docs/measurements.md"; exit 1; }
relative=${work#"$source_dir"/}
[ "$relative" != "$work" ] || { echo "FAIL $work is not inside $source_dir"; exit 1; }
scaled=$(printf '%s\n' "$commands" | sed -e "s|build/fuzz-campaign|$relative|g" \
  -e 's/-jobs=[0-9]*/-jobs=2/; s/-workers=[0-9]*/-workers=2/; s/-runs=[0-9]*/-runs=300/')
echo "$scaled"
(cd "$source_dir" && bash -euo pipefail -c "$scaled") >"$work/commands.log" 2>&1 ||
  { cat "$work/commands.log"; echo "FAIL the commands failed"; exit 1; }
# (A job first runs every input of the corpus, which may be more than its budget.)
for job in 0 1; do
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz-$job.log" 2>/dev/null)
  [ -n "$units" ] && [ "$units" -ge 300 ] ||
    { tail -20 "$work/fuzz-$job.log"; echo "FAIL job $job did not report its executions"; exit 1; }
  echo "PASS job $job: $units executions"
done
own_folder_remove "$work"
