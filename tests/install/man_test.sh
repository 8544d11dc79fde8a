#!/usr/bin/env bash
# The manual pages the build writes with help2man: one per program people type, compressed the
# way Debian wants (no name or time stamp in the gzip header), rendered by groff and man without
# a warning, and telling every option and the version the program itself prints.
# Usage: man_test.sh BUILD_DIR COMMANDS
# COMMANDS: program=path pairs separated by commas, e.g. PRJ_VORLIK1=/b/bin/PRJ_VORLIK1.
set -euo pipefail

build=$1
IFS=, read -ra commands <<<"$2"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in groff man zcat od; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
((${#commands[@]} > 0)) || fail "no programs given"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-man.XXXXXX")
trap 'rm -rf "$work"' EXIT

for pair in "${commands[@]}"; do
  name=${pair%%=*} program=${pair#*=}
  page=$build/man/man1/$name.1.gz
  [[ -f $page ]] || fail "no manual page $page"

  # gzip -n: no file name (flag bit 3) and a zero time, so the same page gives the same bytes.
  read -r -a header <<<"$(od -An -tu1 -N8 "$page")"
  ((header[0] == 31 && header[1] == 139)) || fail "$page is not gzip-compressed"
  ((!(header[3] & 8))) || fail "$page keeps a file name in its gzip header (gzip without -n)"
  ((header[4] == 0 && header[5] == 0 && header[6] == 0 && header[7] == 0)) ||
    fail "$page keeps a time stamp in its gzip header (gzip without -n)"

  # Both renderers Debian uses, with every warning on: lintian checks with man --warnings.
  zcat "$page" | groff -man -Tutf8 -ww -z 2>"$work/groff.log" || fail "groff cannot render $page"
  [[ ! -s $work/groff.log ]] || fail "groff warns on $page: $(cat "$work/groff.log")"
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$work/man.log" ||
    fail "man cannot render $page"
  [[ ! -s $work/man.log ]] || fail "man warns on $page: $(cat "$work/man.log")"

  LC_ALL=C.UTF-8 MANWIDTH=200 man -P cat -l "$page" >"$work/page.txt" 2>/dev/null
  grep -qE "^ +$name - [a-z]" "$work/page.txt" || fail "$page has no NAME line for $name"

  # The page is the program's own word: every option its --help lists, and its --version.
  QT_QPA_PLATFORM=offscreen "$program" --help >"$work/help.txt" 2>&1 ||
    fail "$program --help failed"
  options=$(grep -oE -- '--[a-z][a-z-]*' "$work/help.txt" | sort -u)
  [[ -n $options ]] || fail "$program --help lists no option"
  for option in $options; do
    grep -qF -- "$option" "$work/page.txt" || fail "$page does not tell $option"
  done
  version=$(QT_QPA_PLATFORM=offscreen "$program" --version)
  zcat "$page" | grep -q "^\.TH .*\"$version\"" || fail "$page is not the page of $version"
  echo "$name(1): $(wc -l <"$work/page.txt") lines, options: $(tr '\n' ' ' <<<"$options")"
done
echo "man test passed"
