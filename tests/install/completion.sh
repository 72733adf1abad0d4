#!/usr/bin/env bash
# The bash completion offers exactly the options of the help text and file names where a file goes.
# usage: completion.sh TAVREL_PROGRAM COMPLETION_SCRIPT
set -u
tavrel=$1
# shellcheck source=/dev/null
source "$2"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# runs the completion for the words given, the last one being completed; prints the candidates sorted
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tavrel 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || fail "completing '$*': expected [${want//$'\n'/ }] got [${got//$'\n'/ }]"
}

# every option of the help text, long ones that take an argument ending in '='
from_help=$("$tavrel" --help | sed -nE 's/^ (-[a-z]), (--[a-z-]+)(=?)[a-z,]* .*/\1\n\2\3/p; s/^     (--[a-z-]+)(=?)[a-z,]* .*/\1\2/p' |
  LC_ALL=C sort)
[ "$(wc -l <<<"$from_help")" -ge 20 ] || fail "could not read the options from '$tavrel --help'"
expect "$from_help" tavrel -

expect $'--write-ascii-stl=\n--write-binary-stl=\n--write-dxf=\n--write-off=\n--write-vrml=' tavrel --wri
expect '--remove-unconnected' tavrel --rem
expect '--reverse-all' tavrel --rev
expect '--ascii' tavrel --as
expect '--output=' tavrel --ou

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir parts
touch part.stl plate.stl
files=$'part.stl\nparts'

expect "$files" tavrel par                          # the input file
expect "$files" tavrel -e --nearby par              # after options without an argument
expect "$files" tavrel -b par                       # short option, separate argument
expect $'-bpart.stl\n-bparts' tavrel -bpar          # short option, attached argument
expect "$files" tavrel -o par                       # the output named by extension
expect $'-opart.stl\n-oparts' tavrel -opar
expect $'--output=part.stl\n--output=parts' tavrel --output=par
expect "$files" tavrel --ascii par                  # --ascii takes no argument
expect "$files" tavrel --write-off = par            # '=' taken as a word break
expect $'part.stl\nparts\nplate.stl' tavrel --write-vrml =   # empty argument: every file
expect $'--merge=part.stl\n--merge=parts' tavrel --merge=par
expect "$files" tavrel --mer par                    # abbreviated long option, separate argument
expect $'part.stl\nparts\nplate.stl' tavrel -a ''
expect '' tavrel --scale 2                          # numbers are not completed
expect '' tavrel --tol = 0
expect '' tavrel -t ''
expect "$files" tavrel -t 0.1 par                   # after a number comes the input again

if [ "$failures" -ne 0 ]; then
  echo "$failures completion(s) wrong"
  exit 1
fi
echo "bash completion: options and file names as expected"
