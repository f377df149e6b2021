#!/usr/bin/env bash
# Signs Windows programs in place with an Authenticode signature (osslsigncode), and verifies
# each signature, and its time stamp, before it replaces the program: a program is either
# signed and verified or left as it was. scripts/release.sh runs it on copies in a staging
# folder, so that a release is published whole or not at all.
#   REINICIAR_SIGN_PFX             the certificate and its private key (PKCS#12, .pfx)
#   REINICIAR_SIGN_PASSWORD_FILE   a file holding the key's password; osslsigncode reads it
#                                  itself, so the password never shows on a command line
#   REINICIAR_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server, so that the signatures stay
#                                  valid after the certificate expires; required unless
#                                  --without-timestamp says to sign without one
#   REINICIAR_SIGN_CA_FILE         optional: certificates (PEM) trusted when verifying the
#                                  signature and the time stamp, instead of the system's
# The certificate and password files must be readable by their owner alone.
# Without REINICIAR_SIGN_PFX it says so and leaves the programs unsigned (status 0).
# With no program it only checks the settings (the release does so before it builds).
# Usage: scripts/sign.sh [--without-timestamp] PROGRAM.exe...
set -euo pipefail

fail() {
  echo "sign: $*" >&2
  exit 1
}
without_timestamp=0
if [[ ${1:-} == --without-timestamp ]]; then
  without_timestamp=1
  shift
fi

if [[ -z ${REINICIAR_SIGN_PFX:-} ]]; then
  if (($#)); then
    echo "sign: no certificate (REINICIAR_SIGN_PFX is not set): $# program(s) left unsigned" >&2
  fi
  exit 0
fi
[[ -f $REINICIAR_SIGN_PFX ]] || fail "no certificate file $REINICIAR_SIGN_PFX"
[[ -n ${REINICIAR_SIGN_PASSWORD_FILE:-} ]] ||
  fail "REINICIAR_SIGN_PASSWORD_FILE must name the file that holds the certificate's password"
[[ -f $REINICIAR_SIGN_PASSWORD_FILE ]] || fail "no password file $REINICIAR_SIGN_PASSWORD_FILE"
# A private key, or the password that opens it, that others can read is no longer private.
refuse_if_readable_by_others() {  # what file
  local mode
  mode=$(stat -L -c %a "$2")  # the file's own mode, also through a link (secret mounts)
  if (((8#$mode & 8#044) != 0)); then
    fail "the $1 $2 can be read by others than its owner (mode $mode); make it private with: chmod 600 '$2'"
  fi
}
refuse_if_readable_by_others "certificate file" "$REINICIAR_SIGN_PFX"
refuse_if_readable_by_others "password file" "$REINICIAR_SIGN_PASSWORD_FILE"
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (scripts/install-deps.sh installs it)"

sign_options=(-pkcs12 "$REINICIAR_SIGN_PFX" -readpass "$REINICIAR_SIGN_PASSWORD_FILE"
  -h sha256 -n Reiniciar)
stamped=0 stamp_note=""
if ((without_timestamp)); then
  (($# == 0)) ||
    echo "sign: signing without a time stamp (--without-timestamp): they expire with the certificate" >&2
elif [[ -n ${REINICIAR_SIGN_TIMESTAMP_URL:-} ]]; then
  sign_options+=(-ts "$REINICIAR_SIGN_TIMESTAMP_URL")
  stamped=1 stamp_note=", time stamp included"
else
  fail "a signature needs a time stamp to stay valid after the certificate expires: set" \
    "REINICIAR_SIGN_TIMESTAMP_URL to the RFC 3161 server your certificate authority names" \
    "(or sign without one with --without-timestamp)"
fi
verify_options=()
if [[ -n ${REINICIAR_SIGN_CA_FILE:-} ]]; then
  verify_options+=(-CAfile "$REINICIAR_SIGN_CA_FILE" -TSA-CAfile "$REINICIAR_SIGN_CA_FILE")
fi

report=$(mktemp)
signed=""
trap 'rm -f "$report" ${signed:+"$signed"}' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# osslsigncode verify ends with status 0 even when the time stamp does not verify: only its
# report tells, so the report must say that each part verified.
verified() {  # program
  osslsigncode verify "${verify_options[@]}" -in "$1" >"$report" 2>&1 &&
    grep -qxF "Signature verification: ok" "$report" &&
    ! grep -q "verification: failed" "$report" &&
    { ((!stamped)) || grep -qxF "Timestamp Server Signature verification: ok" "$report"; }
}

for program in "$@"; do
  signed="$program.signed"
  rm -f "$signed"
  if ! osslsigncode sign "${sign_options[@]}" -in "$program" -out "$signed" >"$report" 2>&1; then
    cat "$report" >&2
    fail "could not sign $program; it is left unsigned"
  fi
  if ! verified "$signed"; then
    cat "$report" >&2
    part=signature
    if grep -qxF "Signature verification: ok" "$report"; then part="time stamp"; fi
    fail "the $part of $program does not verify; it is left unsigned"
  fi
  chmod --reference="$program" "$signed"
  mv "$signed" "$program"
  signed=""
  echo "sign: signed and verified $program$stamp_note" >&2
done
