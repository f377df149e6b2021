#!/usr/bin/env bash
# Signs Windows programs in place with an Authenticode signature (osslsigncode), and verifies
# each signature before it replaces the program: a program is either signed and verified or
# left as it was.
#   REINICIAR_SIGN_PFX             the certificate and its private key (PKCS#12, .pfx)
#   REINICIAR_SIGN_PASSWORD_FILE   a file holding the key's password; osslsigncode reads it
#                                  itself, so the password never shows on a command line
#   REINICIAR_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamp server, so that the
#                                  signature stays valid after the certificate expires
#   REINICIAR_SIGN_CA_FILE         optional: certificates (PEM) trusted when verifying,
#                                  instead of the system's
# Without REINICIAR_SIGN_PFX it says so and leaves the programs unsigned (status 0).
# Usage: scripts/sign.sh PROGRAM.exe...
set -euo pipefail

if [[ -z ${REINICIAR_SIGN_PFX:-} ]]; then
  echo "sign: no certificate (REINICIAR_SIGN_PFX is not set): $# program(s) left unsigned" >&2
  exit 0
fi
fail() {
  echo "sign: $*" >&2
  exit 1
}
[[ -f $REINICIAR_SIGN_PFX ]] || fail "no certificate file $REINICIAR_SIGN_PFX"
[[ -n ${REINICIAR_SIGN_PASSWORD_FILE:-} ]] ||
  fail "REINICIAR_SIGN_PASSWORD_FILE must name the file that holds the certificate's password"
[[ -f $REINICIAR_SIGN_PASSWORD_FILE ]] || fail "no password file $REINICIAR_SIGN_PASSWORD_FILE"
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (scripts/install-deps.sh installs it)"

sign_options=(-pkcs12 "$REINICIAR_SIGN_PFX" -readpass "$REINICIAR_SIGN_PASSWORD_FILE"
  -h sha256 -n Reiniciar)
if [[ -n ${REINICIAR_SIGN_TIMESTAMP_URL:-} ]]; then
  sign_options+=(-ts "$REINICIAR_SIGN_TIMESTAMP_URL")
fi
verify_options=()
if [[ -n ${REINICIAR_SIGN_CA_FILE:-} ]]; then
  verify_options+=(-CAfile "$REINICIAR_SIGN_CA_FILE")
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Runs one osslsigncode step; on failure shows its output, drops the half-made copy, stops.
step() {  # failure-message command...
  local failure=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$signed"
    fail "$failure"
  fi
}

for program in "$@"; do
  signed="$program.signed"
  rm -f "$signed"
  step "could not sign $program; it is left unsigned" \
    osslsigncode sign "${sign_options[@]}" -in "$program" -out "$signed"
  step "the signature of $program does not verify; it is left unsigned" \
    osslsigncode verify "${verify_options[@]}" -in "$signed"
  chmod --reference="$program" "$signed"
  mv "$signed" "$program"
  echo "sign: signed and verified $program" >&2
done
