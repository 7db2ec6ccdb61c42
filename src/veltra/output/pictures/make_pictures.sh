#!/usr/bin/env bash
# Renders the report pictures from their SVG sources; needs rsvg-convert (librsvg2-bin) and
# ImageMagick's convert (imagemagick). Run by hand; the GIFs are committed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for name in krvbook krvbookopen; do
  rsvg-convert -f png -o "$tmp/$name.png" "$here/$name.svg"
  /usr/bin/convert "$tmp/$name.png" -background white -flatten "$here/$name.gif"
done
