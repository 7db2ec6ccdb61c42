#!/bin/bash
# Starts the window on a virtual display with its own accessibility bus and checks that a
# screen reader finds a name for every control.  usage: unnamed_controls.sh VELTRA_PROGRAM
set -u
program=$1
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb dbus-run-session /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
[ -x "$launcher" ] || { echo "skipped: at-spi2-core is missing"; exit 77; }
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "skipped: python3-pyatspi is missing"; exit 77; }
if [ -z "${VELTRA_A11Y_IN_BUS:-}" ]; then
  VELTRA_A11Y_IN_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
home=$(mktemp -d)
export VELTRA_HOME=$home/home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data HOME=$home
mkdir -p "$VELTRA_HOME/Library/English"
display=:$((200 + RANDOM % 300))
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
bus="" app=""
trap 'kill $app $bus $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$home"' EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
sleep 1
"$launcher" --launch-immediately >/dev/null 2>&1 &
bus=$!
sleep 1
"$program" >/dev/null 2>&1 &
app=$!
/usr/bin/python3 "$(dirname "$0")/unnamed_controls.py" veltra 40
