#!/usr/bin/env bash
# Renders the help-page pictures (../help/*) from their SVG sources; needs rsvg-convert
# (librsvg2-bin) and ImageMagick's convert (imagemagick).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/pictures"
out="$here/../help"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

png() { rsvg-convert -f png -o "$tmp/$2.png" "$1"; }

for name in book book_open sig bookshelves srch_ex; do
  png "$src/$name.svg" "$name"
  /usr/bin/convert "$tmp/$name.png" "$out/$name.gif"
done
for name in books_gry me ilu; do
  png "$src/$name.svg" "$name"
  /usr/bin/convert "$tmp/$name.png" -background white -flatten -quality 90 "$out/$name.jpg"
done
sed -e 's/@LETTER@/Q/' -e 's/@FILL@/#3b3b8f/' "$src/qa.svg" > "$tmp/Q.svg"
sed -e 's/@LETTER@/A/' -e 's/@FILL@/#2f7a4a/' "$src/qa.svg" > "$tmp/A.svg"
for name in Q A; do
  png "$tmp/$name.svg" "$name"
  /usr/bin/convert "$tmp/$name.png" "$out/$name.gif"
done
