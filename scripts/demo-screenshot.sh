#!/bin/sh
# Takes the README's screenshot of the demo: the built demo plays itself in
# a virtual X server and the screen is grabbed after a few seconds.
#   sh scripts/demo-screenshot.sh BUILD_DIR OUT.png [SECONDS]
# Needs xvfb, x11-apps (xwd) and imagemagick (convert); not part of the suite.
set -e
BUILD="$(cd "$1" && pwd)"
OUT="$2"
AFTER="${3:-3}"
GAME="$(mktemp -d)"
trap 'rm -rf "$GAME"; [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null || true' EXIT
cp -R "$BUILD/demo/." "$GAME/"
DISPLAY_NO=:97
Xvfb $DISPLAY_NO -screen 0 800x600x24 >/dev/null 2>&1 &
XVFB=$!
sleep 1
DISPLAY=$DISPLAY_NO ALSOFT_DRIVERS=no-such-backend "$BUILD/prennet" "$GAME" -autoplay $((AFTER + 3)) >/dev/null &
GAME_PID=$!
sleep "$AFTER"
xwd -root -display $DISPLAY_NO | convert xwd:- -crop 800x600+0+0 "$OUT"
wait $GAME_PID
