#!/bin/sh
# Makes the playable demo folder from demo/ and the project's asset tools:
#   sh scripts/make-demo.sh BUILD_DIR
# BUILD_DIR holds the built tools; the game lands in BUILD_DIR/demo. Nothing
# is downloaded: images and sounds come from demogen, the sprite atlas from
# sprpack, the map from the Tiled map demo/maps/level1.tmx through tiled2btm,
# the HUD font from fontbake, the music from oggenc.
set -e
SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$1" && pwd)"
TOOLS="$BUILD/tools"
GEN="$BUILD/demo-gen"
OUT="$BUILD/demo"

rm -rf "$GEN" "$OUT"
mkdir -p "$GEN" "$OUT/maps" "$OUT/sounds" "$OUT/fonts" "$OUT/gui"
cp -R "$SRC/demo/tumo_scripts" "$SRC/demo/data" "$OUT/"
# Its recorded tests (prennet-test build/demo).
cp -R "$SRC/demo/tests" "$OUT/"
# Its identity (so every build packs the one game) and what packing leaves out.
cp "$SRC/demo/prennet.id" "$SRC/demo/.prennet-pack-ignore" "$OUT/"

"$TOOLS/demogen" "$GEN"
"$TOOLS/sprpack" "$GEN/art" "$OUT/sprites.mml" >/dev/null
cp "$GEN/spark.png" "$OUT/data/"
cp "$GEN/white.png" "$OUT/"

# The map's tileset image is made beside it; tiled2btm writes level1-0.png
# next to the BTM and names it from the game folder.
cp "$SRC/demo/maps/level1.tmx" "$GEN/"
(cd "$OUT" && "$TOOLS/tiled2btm" "$GEN/level1.tmx" maps/level1.btm)

for s in coin hit zap wind; do cp "$GEN/$s.wav" "$OUT/sounds/"; done
oggenc -Q -q 3 -o "$OUT/sounds/music.ogg" "$GEN/music.wav"

"$TOOLS/fontbake" -s 18 "$OUT/fonts/hud.bft"
cp "$SRC/assets/gui/"* "$OUT/gui/"
