#!/usr/bin/env bash
# Demo: installs what is missing, builds both programs, and runs the shipped 32-bit helper
# (or the 64-bit one, with --win64) under Wine once in build/demo, beside a stand-in for the
# main application that records how it was started. Uses $DISPLAY when set, else a virtual
# display; on a virtual display it also saves a contact sheet of the splash to
# build/demo/splash.png. --dpi N shows it at a display scale of N dots per inch (96 is 100 %,
# 144 is 150 %).
# Usage: scripts/run.sh [--win64] [--dpi N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build=win32 dpi=
while [[ $# -gt 0 ]]; do
  case $1 in
    --win64) build=win64 ;;
    --dpi) dpi=${2:-}; shift ;;
    *) echo "usage: $0 [--win64] [--dpi N]" >&2; exit 2 ;;
  esac
  shift
done
if [[ -n $dpi && ! $dpi =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [--win64] [--dpi N]   (N: dots per inch, e.g. 144)" >&2
  exit 2
fi

"$root/scripts/install-deps.sh"
export REINICIAR_DEPS_READY=1  # once per command
"$root/scripts/build.sh"

helper="$root/dist/$build/Reiniciar.exe"
stand_in="$root/build/win64/tests/e2e/stand_in.exe"
watch="$root/build/win64/tests/e2e/splash_watch.exe"
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"

source "$root/scripts/wine-env.sh"
wine_env_start --user-display
on_virtual_display=${wine_env_xvfb_pid:+1}

# Screenshots of the splash window's area at moments after the show, put side by side.
capture_contact_sheet() {  # left top width height; runs from the moment of the show
  local left=$1 top=$2 width=$3 height=$4 shown offset wait frames=()
  shown=$(date +%s.%N)
  for offset in 0.1 0.7 1.3 2.5; do
    wait=$(awk -v shown="$shown" -v offset="$offset" -v now="$(date +%s.%N)" \
      'BEGIN { d = shown + offset - now; print (d > 0 ? d : 0) }')
    sleep "$wait"
    import -window root -crop "${width}x${height}+${left}+${top}" +repage \
      "$demo/splash-$offset.png"
    frames+=(-label "$offset s after show" "$demo/splash-$offset.png")
  done
  montage -font /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf \
    -pointsize 16 -background '#303030' -fill white -geometry +8+8 -tile 4x1 \
    "${frames[@]}" "$demo/splash.png"
  rm -f "$demo"/splash-*.png
}

bits=${build#win}
echo "run.sh: running the $bits-bit helper $helper${dpi:+ at $dpi DPI} on display $DISPLAY, working folder $demo"
fifo="$demo/.watch"
mkfifo "$fifo"
# The watcher puts the stand-in in place as the main application and sets the display scale
# (96 DPI unless --dpi says otherwise) for this run only.
"$WINE" "$watch" --dpi "${dpi:-96}" --main-application "$stand_in" "$helper" "$demo" \
  >"$fifo" 2>/dev/null &
watch_pid=$!
capture_pid=
while IFS= read -r line; do
  line=${line%$'\r'}
  if [[ $line == "@shown "* ]]; then
    if [[ -n $on_virtual_display ]]; then
      read -r _ left top width height <<<"$line"
      capture_contact_sheet "$left" "$top" "$width" "$height" &
      capture_pid=$!
    fi
  else
    echo "  $line"
  fi
done <"$fifo"
status=0
wait "$watch_pid" || status=$?
rm -f "$fifo"
if [[ -n $capture_pid ]]; then
  wait "$capture_pid" && echo "run.sh: contact sheet of the splash saved to $demo/splash.png"
fi
echo "run.sh: helper exit status $status"
exit "$status"
