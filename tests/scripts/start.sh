# The start that the script tests share: a stop at a failed command says why, the folder
# rule of scripts/ownfolder.sh, the test's work folder made afresh as its own, and PASS and
# FAIL lines, the failures counted in $failures.
#   . "$(dirname "$0")/start.sh" <source dir> <work folder>
# sets source_dir and work.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/errtrap.sh"  # a stop says why
source_dir=$1
. "$source_dir/scripts/ownfolder.sh"
work=$(realpath -m -- "$2")
own_folder_fresh "$work"

failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
