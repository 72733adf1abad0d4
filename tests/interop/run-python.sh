#!/bin/sh
# Runs an interoperability test with the given Python, or skips it when that Python is missing.
# usage: run-python.sh PYTHON SCRIPT ARGUMENTS...
python=$1
shift
if [ ! -x "$python" ]; then
  echo "SKIP: $python is not there; the interoperability tests use the system's Python and its packages"
  exit 77
fi
exec "$python" "$@"
