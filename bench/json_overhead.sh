#!/usr/bin/env bash
# What --json (and --require-closed, which shares its edge census) adds to the default repair of a
# closed torus: whole-process times of the two runs in turn, with the ratio of their medians.
#
# Usage: bench/json_overhead.sh [-b BUILD] [-d SCRATCH] [-n RUNS] [SIZE]
#   SIZE      facets of the closed torus (default 1e7)
#   -b BUILD  build directory configured with -DTAVREL_BUILD_BENCH=ON (default build-bench)
#   -d DIR    scratch directory for the mesh and the report (default /tmp/tavrel-bench)
#   -n RUNS   runs of each command (default 5)
# Needs hyperfine (Debian: hyperfine).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(dirname "$here")/build-bench
scratch=/tmp/tavrel-bench
runs=5
while getopts "b:d:n:h" flag; do
  case $flag in
    b) build=$OPTARG ;;
    d) scratch=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) sed -n '2,10p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
size=${1:-1e7}

command -v hyperfine >/dev/null || { echo "json_overhead: hyperfine is not installed" >&2; exit 2; }
mkdir -p "$scratch"
mesh=$scratch/closed-$size.stl
[ -f "$mesh" ] || "$build/bench/meshgen" --facets="$size" "$mesh"
hyperfine --warmup 1 --runs "$runs" --export-json "$scratch/json-overhead.json" \
  -n repair "$build/tavrel -q $mesh" \
  -n repair-json "$build/tavrel -q --json=$scratch/report.json $mesh"
/usr/bin/python3 - "$scratch/json-overhead.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print("--json over the default repair: %.3f" % (results["repair-json"] / results["repair"]))
PY
