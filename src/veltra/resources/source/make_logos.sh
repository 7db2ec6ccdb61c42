#!/usr/bin/env bash
# Renders the library logos (../logos/*.png) from one template; needs rsvg-convert
# (Debian package librsvg2-bin). Each library shows the product name and a subtitle in
# its own language, on the same lavender-to-white band as the search panel.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../logos"
mkdir -p "$out"

render() {  # file, subtitle, accent colour
  local file="$1" subtitle="$2" accent="$3"
  sed -e "s|@SUBTITLE@|$subtitle|" -e "s|@ACCENT@|$accent|g" "$here/logo_template.svg" \
    | rsvg-convert -f png -o "$out/$file.png"
}

render id_14 "Research Library" "#3b3b8f"
render id_15 "Research Library" "#3b3b8f"
render logo_french "Bibliothèque de recherche" "#2d4f9e"
render logo_spanish "Biblioteca de investigación" "#9e2d2d"
render logo_russian "Исследовательская библиотека" "#6b2d8f"
render logo_german "Forschungsbibliothek" "#3d3d3d"
render logo_dutch "Onderzoeksbibliotheek" "#c0591b"
render logo_italian "Biblioteca di ricerca" "#2d7a4a"
