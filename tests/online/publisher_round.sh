#!/usr/bin/env bash
# A publisher's round of edits on a 200-book library served by veltra-librarian on the
# loopback, and two readers who edited books of their own updating with veltra-update: both
# end with the server's text, byte for byte, and their own versions kept aside.
# usage: publisher_round.sh VELTRA_LIBRARIAN VELTRA_UPDATE   (KEEP_WORK=1 keeps the folders)
set -euo pipefail
librarian=$1
update=$2
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n ${KEEP_WORK:-} ]] && echo "work: $work" || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

srv=$work/server
lib=$srv/English
mkdir -p "$lib/Books" "$lib/Law" "$lib/Gospels" "$lib/Web"
echo "age=1" > "$lib/library.ini"
for i in $(seq -w 1 185); do
  for l in $(seq 1 40); do echo "Book $i, verse $l: and the words of the book went on."; done \
    > "$lib/Books/Book 0$i.txt"
done
for name in "08 Ruth" "01 Genesis" "02 Exodus" "03 Leviticus" "04 Numbers"; do
  for l in $(seq 1 60); do echo "$name $l: the law was written down."; done > "$lib/Law/$name.txt"
done
for name in "01 Matthew" "02 Mark" "03 Luke" "04 John" "05 Acts"; do
  for l in $(seq 1 60); do echo "$name $l: a gospel verse of some length."; done > "$lib/Gospels/$name.vlt"
done
for p in 1 2 3 4 5; do
  printf '<html><head><link rel="stylesheet" href="vlt.css"><title>Page %s</title></head><body><p>Page %s of the web shelf.</p><img src="p%s.png"></body></html>\n' \
    "$p" "$p" "$p" > "$lib/Web/Page $p.html"
  printf 'PNG picture %s' "$p" > "$lib/Web/p$p.png"
done
[[ $(find "$lib" -name '*.txt' -o -name '*.vlt' -o -name '*.html' | wc -l) -eq 200 ]] || fail "not 200 books"
"$librarian" --root "$srv" --snapshot > /dev/null

"$librarian" --root "$srv" --port 0 > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 1 50); do grep -q "listening on" "$work/server.out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$work/server.out")
[[ -n $url ]] || fail "the server did not start: $(cat "$work/server.err")"

reader() {  # reader NAME ARGS...: veltra-update as that reader
  local who=$1
  shift
  VELTRA_HOME=$work/$who XDG_CONFIG_HOME=$work/$who/config VELTRA_SERVER_URL=$url \
    "$update" --library English "$@"
}
for who in a b; do
  mkdir -p "$work/$who/config"
  reader "$who" --yes > "$work/$who.first" 2>&1 || fail "reader $who's first update: $(cat "$work/$who.first")"
done

# Each reader edits a book the publisher leaves alone and one the publisher changes too.
echo "Reader a's note." >> "$work/a/Library/English/Books/Book 0100.txt"
echo "Reader a's note." >> "$work/a/Library/English/Books/Book 0002.txt"
echo "Reader b's note." >> "$work/b/Library/English/Books/Book 0101.txt"
echo "Reader b's note." >> "$work/b/Library/English/Books/Book 0003.txt"
echo "Reader b's own book." > "$work/b/Library/English/Books/My own.txt"

# The publisher: 19 typo fixes (3 keep the length), one rewrite, 5 moves, 3 deletions,
# 10 new books, a new page with its picture and a new picture on an old page.
sleep 1
sed -i '7s/the law/the Law/' "$lib/Law/08 Ruth.txt"
sed -i '9s/a gospel/a Gospel/' "$lib/Gospels/01 Matthew.vlt"
sed -i '5s/went on/went ON/' "$lib/Books/Book 0009.txt"
for i in 001 002 003 010 011 012 020 021 022 030 031 032 040 041 042 050; do
  sed -i '20s/the words/the true words/' "$lib/Books/Book 0$i.txt"
done
for l in $(seq 1 30); do echo "A new text, line $l."; done > "$lib/Books/Book 0060.txt"
mkdir -p "$lib/Moved"
for i in 070 071 072 073 074; do mv "$lib/Books/Book 0$i.txt" "$lib/Moved/"; done
rm "$lib/Books/Book 0080.txt" "$lib/Books/Book 0081.txt" "$lib/Books/Book 0082.txt"
for i in $(seq 1 10); do
  for l in $(seq 1 25); do echo "New book $i, line $l."; done > "$lib/Books/New $i.txt"
done
printf '<html><head><link rel="stylesheet" href="vlt.css"></head><body><img src="p6.png"><img src="p6b.png"></body></html>\n' \
  > "$lib/Web/Page 6.html"
printf 'PNG picture 6' > "$lib/Web/p6.png"
printf 'PNG picture 6b' > "$lib/Web/p6b.png"
sed -i 's|<img src="p1.png">|<img src="p1.png"><img src="p1b.png">|' "$lib/Web/Page 1.html"
printf 'PNG picture 1b' > "$lib/Web/p1b.png"
echo "age=2" > "$lib/library.ini"

for who in a b; do
  reader "$who" --yes --verbose > "$work/$who.out" 2> "$work/$who.err" || fail "reader $who: $(cat "$work/$who.err")"
  echo "reader $who: $(tail -n 1 "$work/$who.out")"
  # The reader's library, scrambled books turned back into text, against the server's.
  cp -a "$work/$who/Library/English" "$work/$who.cmp"
  find "$work/$who.cmp" -name '*.vlt' -exec "$librarian" plain {} +
  rm -f "$work/$who.cmp/My own.txt" "$work/$who.cmp/Books/My own.txt"
  if ! diff -r -x library.ini "$lib" "$work/$who.cmp" > "$work/$who.diff"; then
    cat "$work/$who.diff" >&2
    fail "reader $who differs from the server"
  fi
  kept=$(grep -c "Kept your edited copy of" "$work/$who.err" || true)
  [[ $kept -eq 2 ]] || fail "reader $who: $kept kept lines on the status output"
  [[ $(wc -l < "$work/$who/data/Kept/kept.log") -eq 2 ]] || fail "reader $who: kept.log"
  grep -q "2 edited copies kept" "$work/$who.out" || fail "reader $who: summary"
  echo "reader $who kept: $(cut -f3 "$work/$who/data/Kept/kept.log" | tr '\n' ' ')"
  reader "$who" > "$work/$who.again" 2>&1 || fail "reader $who's second run"
  grep -q "^0 patched, 0 moved back, 0 deleted, 0 fetched$" "$work/$who.again" ||
    fail "reader $who's second run: $(cat "$work/$who.again")"
done
grep -q "Reader a's note." "$work/a/data/Kept/English/Books/Book 0100 (kept "*").txt" || fail "a's copy"
grep -q "Reader b's note." "$work/b/data/Kept/English/Books/Book 0003 (kept "*").txt" || fail "b's copy"
[[ $(cat "$work/b/Library/English/Books/My own.txt") == "Reader b's own book." ]] || fail "b's own book"
echo "round complete"
