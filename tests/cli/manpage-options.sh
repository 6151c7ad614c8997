#!/usr/bin/env bash
# manpage-options.sh TOOL PAGE: every option TOOL --help lists is described
# in the manual page PAGE (troff) with the same argument, and the page
# describes no option the help does not list; the same for its commands. The help's option lines start
# with two spaces and a dash; the page's are the entries of its OPTIONS
# section, as man renders them.
set -euo pipefail
tool=$1
page=$2

# "-h, --help  print..." -> "-h, --help"; "--bits 16|24|32|float the..." ->
# "--bits 16|24|32|float": the dash words, then one argument word when it has
# no lower-case letter or holds a '|'.
signatures() {
  awk '{
    out = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^-/) { out = out (out == "" ? "" : " ") $i; continue }
      if ($i ~ /\|/ || $i !~ /[a-z]/) out = out " " $i
      break
    }
    print out
  }' | sort -u
}

help_options=$("$tool" --help | grep -E '^  -' | signatures)
page_options=$(LANG=C MANWIDTH=250 man -E ascii -l "$page" | sed -n '/^OPTIONS$/,/^[A-Z][A-Z ]*$/p' |
  grep -E '^       -' | signatures)

# Commands (a program with a "commands:" block in its help): "  set NAME=VALUE...
# set controls..." -> "set NAME=VALUE..."; in the page, the entries of its
# COMMANDS section.
help_commands=$("$tool" --help | sed -n '/^commands:$/,/^$/p' | { grep -E '^  [a-z]' || true; } |
  sed -E 's/^  //; s/  .*//' | sort -u)
page_commands=$(LANG=C MANWIDTH=250 man -E ascii -l "$page" | sed -n '/^COMMANDS$/,/^[A-Z][A-Z ]*$/p' |
  { grep -E '^       [a-z]' || true; } | sed -E 's/^ +//' | sort -u)
if [ "$help_commands" != "$page_commands" ]; then
  printf 'commands in --help:\n%s\ncommands in the manual page:\n%s\n' "${help_commands:-(none)}" \
    "${page_commands:-(none)}" >&2
  exit 1
fi

if [ -z "$help_options" ] || [ -z "$page_options" ]; then
  echo "no options found (help: ${help_options:-none}; page: ${page_options:-none})" >&2
  exit 1
fi
only_help=$(comm -23 <(echo "$help_options") <(echo "$page_options"))
only_page=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
if [ -n "$only_help" ] || [ -n "$only_page" ]; then
  [ -z "$only_help" ] || printf 'in --help but not in the manual page:\n%s\n' "$only_help" >&2
  [ -z "$only_page" ] || printf 'in the manual page but not in --help:\n%s\n' "$only_page" >&2
  exit 1
fi
echo "$(echo "$help_options" | wc -l) options${help_commands:+ and $(echo "$help_commands" | wc -l) commands}, the same in --help and the manual page"
