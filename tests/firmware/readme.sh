# Reads the README's walk-throughs as a reader copies them, so that tests run its commands as
# written. Sourced by the tests; README is the README's path.

# readme_c_client: the C client of "A minimal client with the kit", as its code block holds it.
readme_c_client() {
  awk '/^### A minimal client with the kit/ { section = 1; next }
       section && /^```c$/ { code = 1; next }
       code && /^```$/ { exit }
       code { print }' "$README"
}

# readme_commands SECTION REGEX: the indented command lines of the section headed SECTION (up to
# the next heading of any level) that match REGEX, without their indent, in order.
readme_commands() {
  awk -v heading="$1" -v pattern="$2" '
    /^#+ / { section = (substr($0, index($0, " ") + 1) == heading); next }
    section && /^    / { line = $0; sub(/^ +/, "", line); if (line ~ pattern) print line }' "$README"
}

# readme_signature FUNCTION: the README's `FUNCTION(...)` call form, from its opening to its
# closing parenthesis, on one line (the README breaks it over several).
readme_signature() {
  tr '\n' ' ' <"$README" | grep -oE "\`$1\\(NAME [^\`]*\)\`" | head -1
}

# readme_yaml SECTION: the first YAML block of the section headed SECTION, without its indent.
readme_yaml() {
  awk -v heading="$1" '
    /^#+ / { section = (substr($0, index($0, " ") + 1) == heading); next }
    section && /^ *```yaml$/ { code = 1; indent = index($0, "`") - 1; next }
    code && /^ *```$/ { exit }
    code { print substr($0, indent + 1) }' "$README"
}
