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

runs=5
size=1e7
usage_end=10
# shellcheck source=bench/hyperfine_options.sh
source "$(dirname "${BASH_SOURCE[0]}")/hyperfine_options.sh"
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
