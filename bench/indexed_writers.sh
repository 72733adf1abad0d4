#!/usr/bin/env bash
# What writing the indexed formats costs on a closed torus: whole-process times of the exact check
# alone and with each output (OFF, binary PLY, text PLY, OBJ, 3MF), every output's time over the
# check's, and the size of each file.
#
# Usage: bench/indexed_writers.sh [-b BUILD] [-d SCRATCH] [-n RUNS] [SIZE]
#   SIZE      facets of the closed torus (default 1e6)
#   -b BUILD  build directory configured with -DTAVREL_BUILD_BENCH=ON (default build-bench)
#   -d DIR    scratch directory for the mesh and the outputs (default /tmp/tavrel-bench)
#   -n RUNS   runs of each command (default 10)
# Needs hyperfine (Debian: hyperfine).
set -euo pipefail

runs=10
size=1e6
usage_end=11
# shellcheck source=bench/hyperfine_options.sh
source "$(dirname "${BASH_SOURCE[0]}")/hyperfine_options.sh"
mesh=$scratch/closed-$size.stl
[ -f "$mesh" ] || "$build/bench/meshgen" --facets="$size" "$mesh"
out=$scratch/indexed
tavrel="$build/tavrel -q -e"
hyperfine --warmup 1 --runs "$runs" --export-json "$scratch/indexed-writers.json" \
  -n check "$tavrel $mesh" \
  -n off "$tavrel --write-off=$out.off $mesh" \
  -n ply "$tavrel -o $out.ply $mesh" \
  -n ply-text "$tavrel --ascii -o $out-text.ply $mesh" \
  -n obj "$tavrel -o $out.obj $mesh" \
  -n 3mf "$tavrel -o $out.3mf $mesh"
/usr/bin/python3 - "$scratch/indexed-writers.json" "$out" <<'PY'
import json, os, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
check = results["check"]["median"]
files = {"off": ".off", "ply": ".ply", "ply-text": "-text.ply", "obj": ".obj", "3mf": ".3mf"}
print("%-9s %9s %9s %9s %9s" % ("output", "median s", "output s", "vs OFF", "MB"))
off = results["off"]["median"] - check
for name, suffix in files.items():
    median = results[name]["median"]
    size = os.path.getsize(sys.argv[2] + suffix) / 1e6
    print("%-9s %9.3f %9.3f %9.2f %9.1f" % (name, median, median - check, (median - check) / off, size))
PY
