# For scripts that stop at the first failed command (set -e): such a stop says on the
# standard error which command failed, where, and with what exit code, instead of ending
# without a word (a test was seen to fail so in 0.2 s, its Wine start silent).
#   . scripts/errtrap.sh        (after set -e; functions report too)
# Failures inside a command substitution or a pipeline's subshell are told once, by the
# command that then fails in the script itself.
set -E
trap 'errtrap_say $? "$LINENO" "${PIPESTATUS[*]}"' ERR
errtrap_say() {  # <exit code> <line> <exit codes of a pipeline's commands>
  [ "$BASH_SUBSHELL" = 0 ] || return 0
  local where=${BASH_SOURCE[1]:-$0} i calls= each=
  # (A pipeline is named by its last command; the codes of all of its commands tell which
  # one failed.)
  [ "${3// /}" = "$3" ] || each=" (the pipeline's commands: $3)"
  for ((i = 1; i < ${#FUNCNAME[@]} - 1; i++)); do
    calls+=", in ${FUNCNAME[i]} (called at line ${BASH_LINENO[i]})"
  done
  echo "$(basename "$0"): stopped: '$BASH_COMMAND' failed with exit code $1$each at" \
    "$(basename "$where"):$2$calls" >&2
}
