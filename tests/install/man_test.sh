#!/usr/bin/env bash
# The manual pages the build writes: one per program people type (help2man), compressed the way
# Debian wants (no name or time stamp in the gzip header), rendered by groff and man without a
# warning, with a whatis line man -k finds, and telling every option and the version the program
# itself prints and what --help cannot (the protocol, the keys, the exit codes, the view menu's
# Japanese captions as the window has them); and the scenario format, vorlik-scenario(5), made
# from docs/scenarios.md and telling all of it. Every page fits a terminal of 80 columns.
# Usage: man_test.sh BUILD_DIR COMMANDS SCENARIOS_MD WINDOW_SOURCE
# COMMANDS: program=path pairs separated by commas, e.g. PRJ_VORLIK1=/b/bin/PRJ_VORLIK1.
# WINDOW_SOURCE: the window's source file, which names the view menu's items.
set -euo pipefail

build=$1
IFS=, read -ra commands <<<"$2"
scenarios_md=$3
window_source=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in groff man lexgrog zcat od wc; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
((${#commands[@]} > 0)) || fail "no programs given"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-man.XXXXXX")
trap 'rm -rf "$work"' EXIT

# check_page PAGE NAME WIDTH: compressed as Debian wants, rendered without a warning at WIDTH
# columns and within them, a NAME line that whatis reads; the text in $work/page.txt.
check_page() {
  local page=$1 name=$2 width=$3
  [[ -f $page ]] || fail "no manual page $page"

  # gzip -n: no file name (flag bit 3) and a zero time, so the same page gives the same bytes.
  read -r -a header <<<"$(od -An -tu1 -N8 "$page")"
  ((header[0] == 31 && header[1] == 139)) || fail "$page is not gzip-compressed"
  ((!(header[3] & 8))) || fail "$page keeps a file name in its gzip header (gzip without -n)"
  ((header[4] == 0 && header[5] == 0 && header[6] == 0 && header[7] == 0)) ||
    fail "$page keeps a time stamp in its gzip header (gzip without -n)"

  # Both renderers Debian uses, with every warning on: lintian checks with man --warnings. The
  # pages are UTF-8, which groff reads through preconv (-k), as man does.
  zcat "$page" | groff -k -man -Tutf8 -ww -z 2>"$work/groff.log" || fail "groff cannot render $page"
  [[ ! -s $work/groff.log ]] || fail "groff warns on $page: $(cat "$work/groff.log")"
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$width \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$work/man.log" ||
    fail "man cannot render $page"
  [[ ! -s $work/man.log ]] || fail "man warns on $page: $(cat "$work/man.log")"

  # Every line within WIDTH columns as the terminal shows it (a Japanese character takes two): a
  # wider line, a table's or an example's, wraps onto a row of its own and scrambles the page.
  LC_ALL=C.UTF-8 MANWIDTH=$width man -P cat -l "$page" >"$work/narrow.txt" 2>/dev/null
  local widest
  widest=$(LC_ALL=C.UTF-8 wc -L <"$work/narrow.txt")
  ((widest <= width)) || fail "$page is $widest columns wide at MANWIDTH=$width:" \
    "$(LC_ALL=C.UTF-8 grep -nE ".{$((width + 1))}" "$work/narrow.txt" | head -5)"

  LC_ALL=C.UTF-8 MANWIDTH=200 man -P cat -l "$page" >"$work/page.txt" 2>/dev/null
  grep -qE "^ +$name - [a-z]" "$work/page.txt" || fail "$page has no NAME line for $name"
  # What mandb puts in the index that man -k and whatis search.
  lexgrog "$page" | grep -F ": \"$name - " >/dev/null || fail "$page has no whatis line: $(lexgrog "$page")"
}

# The sections of a program's page that its --help cannot hold, each with a line it must tell.
declare -A extra=(
  [PRJ_VORLIK1]='THE WINDOW|KEYS|PROTOCOL|MESSAGES|EXIT STATUS|Ctrl+R|2:$80000001|no Brennix.exe found'
  [vorlik-run]='EXIT STATUS|42|130|vorlik-scenario(5)'
)

# The view menu's items as the window names them, and the log window's title that the keys name:
# the page shows them as they are written (read back from the page as rendered in a UTF-8 locale,
# not as question marks).
mapfile -t captions < <(grep -oP 'PopupMenu1->addAction\(u"\K[^"]+' "$window_source")
((${#captions[@]} == 2)) || fail "$window_source names ${#captions[@]} view menu items, not 2"
extra[PRJ_VORLIK1]+=$(printf '|%s' "${captions[@]}")'|("ログ")'

for pair in "${commands[@]}"; do
  name=${pair%%=*} program=${pair#*=}
  page=$build/man/man1/$name.1.gz
  check_page "$page" "$name" 80
  IFS='|' read -ra wanted <<<"${extra[$name]:-}"
  for text in "${wanted[@]}"; do
    grep -qF -- "$text" "$work/page.txt" || fail "$page does not tell $text"
  done

  # The page is the program's own word: every option its --help lists, and its --version.
  QT_QPA_PLATFORM=offscreen "$program" --help >"$work/help.txt" 2>&1 ||
    fail "$program --help failed"
  options=$(grep -oE -- '--[a-z][a-z-]*' "$work/help.txt" | sort -u)
  [[ -n $options ]] || fail "$program --help lists no option"
  for option in $options; do
    grep -qF -- "$option" "$work/page.txt" || fail "$page does not tell $option"
  done
  version=$(QT_QPA_PLATFORM=offscreen "$program" --version)
  zcat "$page" | grep "^\.TH .*\"$version\"" >/dev/null || fail "$page is not the page of $version"
  echo "$name(1): $(wc -l <"$work/page.txt") lines, options: $(tr '\n' ' ' <<<"$options")"
done
# The scenario format, from the same source as docs/scenarios.md.
page=$build/man/man5/vorlik-scenario.5.gz
check_page "$page" vorlik-scenario 80
# Every heading of the document is a section of the page, and every step and option it names is
# there (each one the term of a definition); a page made from another text, or cut short, misses
# some.
words=$(grep -E '^#+ ' "$scenarios_md" | sed -E 's/^#+ //'
  grep -oE '^`[a-z-]+' "$scenarios_md" | sed 's/^`//')
[[ $(wc -l <<<"$words") -gt 20 ]] || fail "$scenarios_md names too few steps and options: $words"
flat=$(tr -s ' \n' ' ' <"$work/page.txt")
while IFS= read -r word; do
  grep -qF -- "$word" <<<"$flat" || fail "$page does not tell '$word' of $scenarios_md"
done <<<"$words"
echo "vorlik-scenario(5): $(wc -l <"$work/page.txt") lines, $(wc -l <<<"$words") headings, steps and options"
echo "man test passed"
