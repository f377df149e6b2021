#!/usr/bin/env bash
# The splash window's large icon is the program's 48 x 48 main icon.
# A Windows program cannot read another process's icon under Wine (WM_GETICON across
# processes returns nothing there), but Wine hands the window's icons to X as _NET_WM_ICON,
# so this test reads them from the X side and compares them pixel by pixel with the icon file.
# The helper runs under splash_watch, which asks it to close once the icons are read.
# Usage: window_icon_test.sh <splash_watch.exe> <Reiniciar.exe> <MAINICON.ico>
set -euo pipefail
watch=$1 helper=$2 icon_file=$3
source "$(dirname "$0")/../../scripts/wine-env.sh"
wine_env_start

folder=$(mktemp -d)  # no main application here
: >"$folder/watch.log"
trap 'rm -rf "$folder"; wine_env_teardown' EXIT
"$(wine_loader_for "$watch")" "$watch" --close-when "$folder/close" "$helper" "$folder" \
  >"$folder/watch.log" 2>/dev/null &
watch_pid=$!

# Wine names the X window first and hands over the icons a moment later.
x_window= icons=
for ((tries = 0; tries < 300; tries++)); do
  if [[ -z $x_window ]] && grep -q '^@shown' "$folder/watch.log"; then
    x_window=$(xdotool search --name '^FrmPrincipal$' 2>/dev/null | head -n 1 || true)
  fi
  if [[ -n $x_window ]]; then
    icons=$(xprop -id "$x_window" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON || true)
    [[ $icons == *=* ]] && break
  fi
  kill -0 "$watch_pid" 2>/dev/null || break
  sleep 0.05
done
touch "$folder/close"
status=0
wait "$watch_pid" || status=$?

if [[ -z $x_window ]]; then
  echo "FAIL: no X window titled FrmPrincipal appeared"
  sed 's/^/  /' "$folder/watch.log"
  exit 1
fi
echo "helper exit status (after the close request): $status"
python3 - "$icon_file" "$icons" <<'EOF'
import struct, sys

icon_file, icons_text = sys.argv[1], sys.argv[2]

def published_icons(text):
    """_NET_WM_ICON: width, height, then width*height ARGB values, repeated."""
    if "=" not in text:
        return {}
    values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
    icons, at = {}, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        icons[(width, height)] = values[at + 2 : at + 2 + width * height]
        at += 2 + width * height
    return icons

def icon_file_48(path):
    """ARGB pixels, top row first, of the 48x48 32-bit image in an .ico file."""
    data = open(path, "rb").read()
    count = struct.unpack_from("<H", data, 4)[0]
    for entry in range(count):
        width, height, _, _, _, bits, _, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * entry)
        if (width, height, bits) == (48, 48, 32):
            header_size = struct.unpack_from("<I", data, offset)[0]
            rows = data[offset + header_size : offset + header_size + 48 * 48 * 4]
            pixels = []
            for row in reversed(range(48)):  # the image is stored bottom-up
                for column in range(48):
                    b, g, r, a = rows[(row * 48 + column) * 4 : (row * 48 + column) * 4 + 4]
                    pixels.append(a << 24 | r << 16 | g << 8 | b)
            return pixels
    sys.exit("FAIL: the icon file has no 48x48 32-bit image")

icons = published_icons(icons_text)
print("icons the window shows:", ", ".join(f"{w}x{h} ({len(p)} pixels)" for (w, h), p in icons.items()) or "none")
if not icons:
    sys.exit("FAIL: the window shows no icon")
# The large icon is the largest the window hands over; it must be the main icon's 48x48 image,
# whole: every pixel compared, none missing or extra.
large = max(icons, key=lambda size: size[0] * size[1])
if large != (48, 48):
    sys.exit(f"FAIL: the window's large icon is {large[0]}x{large[1]}, not the main icon's 48x48")
expected, shown = icon_file_48(icon_file), icons[large]
if len(shown) != len(expected):
    sys.exit(f"FAIL: the window's 48x48 icon has {len(shown)} pixels, not {len(expected)}")
different = sum(1 for e, s in zip(expected, shown, strict=True) if e != s)
if different:
    sys.exit(f"FAIL: {different} of {len(expected)} pixels of the window's 48x48 icon differ from the main icon")
alphas = {pixel >> 24 for pixel in shown}
if alphas <= {0, 255}:
    sys.exit("FAIL: the icon has no alpha channel beyond a mask")
print("ok: the window's large icon is the 48x48 main icon, alpha values", min(alphas), "..", max(alphas))
EOF
if [[ $status != 0 ]]; then
  echo "FAIL: helper exit status $status"
  sed 's/^/  /' "$folder/watch.log"
  exit 1
fi
