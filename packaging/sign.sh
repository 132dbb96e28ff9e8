#!/usr/bin/env bash
# Signs files in place with an Authenticode signature (osslsigncode, SHA-256): PE files
# (.dll, .exe) and Windows Installer packages (.msi).
#
#   sign.sh --check                       checks the settings and says how it will sign
#   sign.sh [-n DESCRIPTION] FILE...      signs each FILE
#
# Settings, from the environment:
#   ORVANE_SIGN_PFX             PKCS#12 file with the code-signing certificate, its key
#                               and the certificates of its chain
#   ORVANE_SIGN_PASSWORD_FILE   file whose first line is the PKCS#12 password
#   ORVANE_SIGN_TIMESTAMP_URL   optional: an RFC 3161 timestamp server, so that the
#                               signatures stay valid after the certificate expires
#
# The password never appears on a command line or in any output: osslsigncode reads it
# from the file itself (-readpass). The key and the password files must be readable and
# writable by their owner alone (mode 600 or 400: no permission for the group or others,
# as ssh asks of its keys); sign.sh refuses them otherwise. A signature
# replaces the file only when osslsigncode succeeded.
set -euo pipefail

die() { echo "sign.sh: $*" >&2; exit 1; }

check_settings() {
  [ -n "${ORVANE_SIGN_PFX:-}" ] || die "ORVANE_SIGN_PFX names no certificate (PKCS#12 file)"
  [ -n "${ORVANE_SIGN_PASSWORD_FILE:-}" ] ||
    die "ORVANE_SIGN_PASSWORD_FILE names no password file for $ORVANE_SIGN_PFX"
  local file mode
  for file in "$ORVANE_SIGN_PFX" "$ORVANE_SIGN_PASSWORD_FILE"; do
    [ -f "$file" ] && [ -r "$file" ] || die "$file is not a readable file"
    mode=$(stat -L -c %a "$file")
    # No permission of the group or of others (the last two octal digits).
    (( (8#$mode & 8#077) == 0 )) ||
      die "$file is accessible to users other than its owner (mode $mode): chmod go-rwx it first"
  done
  command -v osslsigncode >/dev/null || die "osslsigncode is missing (scripts/setup.sh installs it)"
}

if [ "${1:-}" = --check ]; then
  check_settings
  echo "signing with $ORVANE_SIGN_PFX (SHA-256), ${ORVANE_SIGN_TIMESTAMP_URL:+timestamped by $ORVANE_SIGN_TIMESTAMP_URL}${ORVANE_SIGN_TIMESTAMP_URL:-without a timestamp}"
  exit 0
fi

description=
if [ "${1:-}" = -n ]; then
  [ $# -ge 2 ] || die "-n needs a description"
  description=$2
  shift 2
fi
[ $# -gt 0 ] || die "usage: sign.sh [-n DESCRIPTION] FILE... | sign.sh --check"
check_settings

options=(-pkcs12 "$ORVANE_SIGN_PFX" -readpass "$ORVANE_SIGN_PASSWORD_FILE" -h sha256)
[ -z "$description" ] || options+=(-n "$description")
[ -z "${ORVANE_SIGN_TIMESTAMP_URL:-}" ] || options+=(-ts "$ORVANE_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  [ -f "$file" ] || die "$file is not a file"
  signed=$file.signing
  rm -f "$signed"
  if ! osslsigncode sign "${options[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    die "signing $file failed"
  fi
  rm -f "$signed.log"
  mv -f "$signed" "$file"
done
