# shellcheck shell=bash
# Shared by the scripts that drive the Windows x86-64 build's real windows
# under Wine on a virtual X display (sourced, not run): a fresh Wine prefix in
# a temporary folder, an Xvfb display, the screen's pixels read through xwd,
# windows found and keys sent with xdotool, and the clean-up on exit.
# The sourcing script sets `wine_tool` (its name in messages) first, and its
# program writes its output to $work/wine/out.txt.
# After sourcing: $work (removed on exit), $wine, DISPLAY and WINEPREFIX.

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck disable=SC2154 # wine_tool is set by the sourcing script
fail() {
  echo "$wine_tool: FAILED: $*" >&2
  [ -f "$work/wine/out.txt" ] && sed "s/^/$wine_tool:   /" "$work/wine/out.txt" >&2
  exit 1
}
say() { echo "$wine_tool: $*"; }

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || wine=$(command -v wine)

display=$((100 + RANDOM % 800))
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"

say "preparing a Wine prefix"
timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || true

# Pixels of the screen: "yellow LEFT TOP RIGHT BOTTOM" prints the first x and
# the middle y of each band of rows holding yellow text in the box, top to
# bottom; "pixel X Y" prints the colour.
cat >"$work/screen.py" <<'PY'
import struct, subprocess, sys
data = subprocess.run(["xwd", "-root", "-silent"], check=True, capture_output=True).stdout
h = struct.unpack(">25I", data[:100])
size, width, bpp, bpl, order, colours = h[0], h[4], h[11], h[12], h[7], h[19]
start = size + colours * 12
def pixel(x, y):
    at = start + y * bpl + x * (bpp // 8)
    v = int.from_bytes(data[at:at + bpp // 8], "little" if order == 0 else "big")
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255)
if sys.argv[1] == "pixel":
    print("%d %d %d" % pixel(int(sys.argv[2]), int(sys.argv[3])))
else:
    l, t, r, b = map(int, sys.argv[2:6])
    bands, last = [], None
    for y in range(t, b):
        xs = [x for x in range(l, r) if pixel(x, y) == (255, 255, 0)]
        if not xs:
            continue
        if last is None or y > last + 2:
            bands.append([xs[0], y, y])
        bands[-1][0] = min(bands[-1][0], xs[0])
        bands[-1][2] = y
        last = y
    for x, y0, y1 in bands:
        print(x, (y0 + y1) // 2)
PY
screen() { python3 "$work/screen.py" "$@"; }

# wait_window PATTERN: the id of the newest visible window whose name matches.
wait_window() {
  local id=""
  for _ in $(seq 120); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n1 || true)
    [ -n "$id" ] && break
    sleep 0.5
  done
  [ -n "$id" ] || fail "no window \"$1\""
  echo "$id"
}
# press WINDOW KEY: the key to the window, once it has the focus.
press() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  sleep 0.5
  xdotool key --window "$1" "$2" 2>/dev/null || true
}
# file_dialog TITLE PATH: types the path into the file dialog and confirms.
file_dialog() {
  local d
  d=$(wait_window "^$1\$")
  xdotool windowactivate --sync "$d" >/dev/null 2>&1 || true
  sleep 1
  xdotool key --window "$d" ctrl+a 2>/dev/null
  xdotool type --delay 15 "$2" 2>/dev/null
  xdotool key --window "$d" Return 2>/dev/null
}
# find_sheet CAPTION: waits for the sheet and sets sheet, X, Y, WIDTH, HEIGHT
# and the box left, top, right, bottom that `links` searches.
find_sheet() {
  sheet=$(wait_window "$1")
  sleep 2
  eval "$(xdotool getwindowgeometry --shell "$sheet")"
  left=$X top=$Y right=$((X + WIDTH)) bottom=$((Y + HEIGHT))
  say "sheet at ${X},${Y}, ${WIDTH} x ${HEIGHT}"
}
# links: the yellow bands of the sheet, one "x y" line each.
links() { screen yellow "$left" "$top" "$right" "$bottom"; }
click() { xdotool mousemove "$1" "$2" click 1 2>/dev/null; }

# wait_restart_page: waits for the restart page (its one link at the lower
# right of the sheet).
wait_restart_page() {
  local shown x y
  for _ in $(seq 120); do
    mapfile -t shown < <(links)
    if [ "${#shown[@]}" = 1 ]; then
      read -r x y <<<"${shown[0]}"
      [ "$x" -gt $((left + WIDTH / 2)) ] && [ "$y" -gt $((top + HEIGHT / 2)) ] && return 0
    fi
    sleep 0.5
  done
  fail "the restart page did not come (its one link at the lower right)"
}
# close_sheet: the close request (Alt+F4, as the close box) until the program
# has ended and written its exit code to $work/wine/rc.
close_sheet() {
  # The focus may take a moment to come back to the sheet after the box.
  for _ in $(seq 10); do
    [ -f "$work/wine/rc" ] && break
    press "$sheet" alt+F4
    for _ in $(seq 6); do [ -f "$work/wine/rc" ] && break; sleep 0.5; done
  done
  [ -f "$work/wine/rc" ] || fail "the program did not end after the close request"
}
