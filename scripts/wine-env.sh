# Wine environment for running our Windows programs. Source it; it only defines things.
#   wine_env_start [--user-display]  everything below in one: a display, the prefix and a
#                                    server for this shell, stopped when it exits
#   wine_env_start_virtual_display   starts Xvfb on a free display and exports DISPLAY
#   wine_env_prepare_prefix          creates and configures the prefix once
#   wine_env_start_server            keeps a wineserver and Wine's services running
#   wine_env_teardown                stops the server and the display started here
#   wine_loader_for PROGRAM.exe      prints the Wine loader that runs it (32- or 64-bit)
#   wine_env_32_bit_emulated         true where 32-bit programs run under qemu's emulator
# The prefix is build/wineprefix unless REINICIAR_WINEPREFIX names another one; a shell that
# prepared everything already (REINICIAR_WINE_READY, set by wine_env_start) keeps its own.

wine_env_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ -z ${REINICIAR_WINE_READY:-} || -z ${WINEPREFIX:-} ]]; then
  export WINEPREFIX=${REINICIAR_WINEPREFIX:-$wine_env_repo/build/wineprefix}
fi
export WINEDEBUG=-all                     # also silences the "wine32 is missing" hint
export WINEDLLOVERRIDES='mscoree,mshtml=' # no Mono/Gecko install prompts
# Each architecture has its own loader. /usr/bin/wine would try the 32-bit one first even
# for a 64-bit program (about 0.6 s more per start), so 64-bit programs go to wine64.
export WINE=/usr/lib/wine/wine64
export WINE32=/usr/lib/wine/wine
export WINESERVER=/usr/lib/wine/wineserver
export WINEARCH=win64  # a new prefix holds both architectures

# The loader for a Windows program, from the machine field of its PE header.
wine_loader_for() {
  local program=$1 pe_offset machine
  pe_offset=$(od -An -t u4 -j 60 -N 4 "$program" | tr -d ' ')
  machine=$(od -An -t x2 -j $((pe_offset + 4)) -N 2 "$program" | tr -d ' ')
  if [[ $machine == 014c ]]; then echo "$WINE32"; else echo "$WINE"; fi
}

# Whether Wine's 32-bit loader, and so every 32-bit program, runs under qemu's emulator here:
# it does whenever qemu's i386 handler is registered and on with binfmt_misc, which the kernel
# asks before its own loader (scripts/install-deps.sh registers it where 32-bit code cannot
# run natively).
wine_env_32_bit_emulated() {
  local binfmt=/proc/sys/fs/binfmt_misc
  [[ $(head -n 1 "$binfmt/status" 2>/dev/null) == enabled &&
    $(head -n 1 "$binfmt/qemu-i386" 2>/dev/null) == enabled ]]
}

wine_env_xvfb_pid=
wine_env_server_started=
wine_env_keeper_pid=
wine_env_keeper_fd=

# Starts Xvfb (1920x1080x24) on a display number it picks itself and waits until it answers.
wine_env_start_virtual_display() {
  local number_file number= tries
  number_file=$(mktemp)
  # -displayfd makes Xvfb choose a free display and report it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -br 3>"$number_file" \
    >/dev/null 2>&1 &
  wine_env_xvfb_pid=$!
  for ((tries = 0; tries < 200; tries++)); do
    number=$(tr -dc '0-9' <"$number_file")
    [[ -n $number ]] && break
    kill -0 "$wine_env_xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$number_file"
  if [[ -z $number ]]; then
    echo "wine-env: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$number"
  for ((tries = 0; tries < 100; tries++)); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "wine-env: display $DISPLAY does not answer" >&2
  return 1
}

# Settings every test run relies on (see docs/testing.md, "The set-up").
wine_env_prefix_settings=(
  # Without a window manager each window close would wait 2 s for a withdrawn state.
  'HKCU\Software\Wine\X11 Driver|Managed|REG_SZ|N'
  # A crash exits with status 5 instead of hanging on a dialog.
  'HKCU\Software\Wine\WineDbg|ShowCrashDialog|REG_DWORD|0'
  # Wine has no Times New Roman; Liberation Serif has the same metrics.
  'HKCU\Software\Wine\Fonts\Replacements|Times New Roman|REG_SZ|Liberation Serif'
)

# Creates the prefix (wineboot, ~20 s) and applies the settings, once: a stamp records it.
# A prefix made for other settings, or before Wine's 32-bit half was installed (it then has
# no 32-bit system folder), is made anew. Needs DISPLAY. Safe to call from several
# processes at once.
wine_env_prepare_prefix() {
  local stamp="$WINEPREFIX/.reiniciar-prefix-ready" wanted
  wanted=$(printf '%s\n' "$WINE" "$WINE32" "${wine_env_prefix_settings[@]}")
  [[ -f $stamp && $(<"$stamp") == "$wanted" ]] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [[ -f $stamp && $(<"$stamp") == "$wanted" ]] && exit 0
    echo "wine-env: preparing the Wine prefix $WINEPREFIX" >&2
    # A prefix that could not be made leaves none of its programs running.
    trap '[[ $? -eq 0 ]] || "$WINESERVER" -k >/dev/null 2>&1' EXIT
    # Each step checks its own result: called as `wine_env_prepare_prefix || ...`, this
    # runs without `set -e`, and a prefix missing a setting must never be stamped ready.
    # wineboot takes 15-20 s; now and then, on a new prefix, it never finishes (seen once,
    # after 5 minutes): bounded, and made once more from the start.
    local attempt
    for attempt in 1 2; do
      if [[ -e $WINEPREFIX ]]; then
        "$WINESERVER" -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
      fi
      timeout 180 "$WINE" wineboot -i >/dev/null 2>&1 && break
      if [[ $attempt -eq 2 ]]; then
        echo "wine-env: wineboot failed" >&2
        exit 1
      fi
      echo "wine-env: wineboot did not finish; making the prefix again" >&2
    done
    local setting key name type data
    for setting in "${wine_env_prefix_settings[@]}"; do
      IFS='|' read -r key name type data <<<"$setting"
      "$WINE" reg add "$key" /v "$name" /t "$type" /d "$data" /f >/dev/null 2>&1 ||
        { echo "wine-env: could not set $key\\$name" >&2; exit 1; }
    done
    # The server writes the registry to disk when it ends; only then is the prefix ready.
    timeout 120 "$WINESERVER" -w || { echo "wine-env: wineserver did not end" >&2; exit 1; }
    if [[ ! -d $WINEPREFIX/drive_c/windows/syswow64 ]]; then
      echo "wine-env: the prefix has no 32-bit half (is wine32:i386 installed?)" >&2
      exit 1
    fi
    printf '%s\n' "$wanted" >"$stamp"
  ) 9>"$WINEPREFIX.lock"
}

# Keeps one wineserver alive for this prefix until wine_env_teardown, and Wine's own service
# processes with it. Those start with the first program and inherit its output: a reader of
# that output (ctest, run.sh) would then wait for them to close it, for ever. So they are
# started here, with no output, under a program that stays until the teardown.
# When a server runs already (another user of this prefix), that one is left alone.
wine_env_start_server() {
  if "$WINESERVER" -p 2>/dev/null; then
    wine_env_server_started=1
  fi
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$WINE" cmd.exe /k <"$fifo" >/dev/null 2>&1 &  # waits for input that never comes
  wine_env_keeper_pid=$!
  exec {wine_env_keeper_fd}>"$fifo"
  rm -f "$fifo"
  "$WINE" cmd.exe /c exit </dev/null >/dev/null 2>&1  # returns once the services run
}

# Makes Wine ready for this shell and the programs it starts: a private virtual display (with
# --user-display: $DISPLAY when it is set, else a virtual one), the prefix, and a wineserver;
# all of it stops when the shell exits. Exports REINICIAR_WINE_READY, and does nothing when
# the calling process has done it already (a test that scripts/test.sh runs).
wine_env_start() {
  [[ -n ${REINICIAR_WINE_READY:-} ]] && return 0
  trap wine_env_teardown EXIT
  if [[ ${1:-} != --user-display || -z ${DISPLAY:-} ]]; then
    wine_env_start_virtual_display || return 1
  fi
  wine_env_prepare_prefix || return 1
  wine_env_start_server
  export REINICIAR_WINE_READY=1
}

# Stops what this shell started: the keeper, the wineserver (with every program in the
# prefix) and Xvfb.
wine_env_teardown() {
  if [[ -n $wine_env_keeper_fd ]]; then
    exec {wine_env_keeper_fd}>&-  # end of input: the keeper ends
    wine_env_keeper_fd=
  fi
  if [[ -n $wine_env_server_started ]]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
    wine_env_server_started=
  fi
  if [[ -n $wine_env_keeper_pid ]]; then
    wait "$wine_env_keeper_pid" 2>/dev/null || true
    wine_env_keeper_pid=
  fi
  if [[ -n $wine_env_xvfb_pid ]]; then
    kill "$wine_env_xvfb_pid" 2>/dev/null || true
    wait "$wine_env_xvfb_pid" 2>/dev/null || true
    wine_env_xvfb_pid=
  fi
}
