#!/usr/bin/env bash
# The manual page renders without warnings and explains every option of the help text.
# usage: manpage.sh TAVREL_PROGRAM MANUAL_PAGE
set -u
tavrel=$1
page=$2

if ! command -v groff >/dev/null 2>&1; then
  echo "SKIP: groff is not installed (tests/interop/install-tools.sh installs it)"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about $page:"$'\n'"$warnings"

# one paragraph per line, no hyphenation, no emphasis, runs of blanks as one
rendered=$(groff -man -Tutf8 -rLL=2000n -rHY=0 -P-cbou "$page" 2>/dev/null | tr -s ' ')

# each option line of the help: the option column, then its explanation
while IFS= read -r line; do
  [[ $line =~ ^\ (-[a-z],\ |\ \ \ \ )(--[a-z-]+)(=[a-z,]+)?\ +(.*)$ ]] || continue
  long=${BASH_REMATCH[2]}
  argument=${BASH_REMATCH[3]}
  text=${BASH_REMATCH[4]}
  grep -qE "^ ?(-[a-z] [a-z]+, |-[a-z], )?${long}${argument}( |\$)" <<<"$rendered" \
    || fail "no entry for $long$argument"
  grep -qF -- "$text" <<<"$rendered" || fail "the help text of $long is missing: $text"
done < <("$tavrel" --help)

for section in SYNOPSIS DESCRIPTION OPTIONS "ORDER OF OPERATIONS" REPORT "EXIT STATUS" EXAMPLES; do
  grep -qx "$section" <<<"$rendered" || fail "no section $section"
done
# every field of the report is explained
while IFS= read -r field; do
  grep -qF -- "$field" <<<"$rendered" || fail "report field not explained: $field"
done <<'FIELDS'
Input file
File type
Header
Number of facets
Total disconnected facets
Number of parts
Volume
Degenerate facets
Edges fixed
Facets removed
Facets added
Facets reversed
Backwards edges
Normals fixed
FIELDS

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s) in $page"
  exit 1
fi
echo "manual page: rendered without warnings, every option and report field present"
