#!/usr/bin/env bash
# What reading the indexed formats costs: whole-process times of tavrel reading a closed torus from
# binary STL, binary PLY, text PLY, OBJ and OFF, reading alone (-c, no output) and with the exact
# check (-e), beside Open3D's read_triangle_mesh and MeshLab's meshlabserver loading the same PLY
# and OBJ files. The peers' start-up (the interpreter importing Open3D; meshlabserver in its
# virtual X server loading a one-facet PLY file) is timed too and taken off their times.
#
# Usage: bench/read_formats.sh [-b BUILD] [-d SCRATCH] [-n RUNS] [SIZE]
#   SIZE      facets of the closed torus (default 1e6)
#   -b BUILD  build directory configured with -DTAVREL_BUILD_BENCH=ON (default build-bench)
#   -d DIR    scratch directory for the mesh files (default /tmp/tavrel-bench)
#   -n RUNS   runs of each command (default 5)
# Needs hyperfine (Debian: hyperfine); uses python3-open3d and meshlab with xvfb where installed.
set -euo pipefail

runs=5
size=1e6
usage_end=13
# shellcheck source=bench/hyperfine_options.sh
source "$(dirname "${BASH_SOURCE[0]}")/hyperfine_options.sh"
mesh=$scratch/read-$size
tavrel=$build/tavrel
[ -f "$mesh.stl" ] || "$build/bench/meshgen" --facets="$size" "$mesh.stl"
for output in "-o $mesh.ply" "--ascii -o $mesh-text.ply" "-o $mesh.obj" "--write-off=$mesh.off"; do
  # shellcheck disable=SC2086
  "$tavrel" -q -e $output "$mesh.stl"
done
printf 'solid one\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid one\n' \
  >"$scratch/one.stl"
"$tavrel" -q -c -o "$scratch/one.ply" "$scratch/one.stl"

commands=()
for file in "$mesh.stl" "$mesh.ply" "$mesh-text.ply" "$mesh.obj" "$mesh.off"; do
  name=$(basename "$file")
  commands+=(-n "tavrel -c $name" "$tavrel -q -c $file" -n "tavrel -e $name" "$tavrel -q -e $file")
done
python=/usr/bin/python3
if $python -c "import open3d" 2>/dev/null; then
  open3d="$python -c 'import sys, open3d; open3d.io.read_triangle_mesh(sys.argv[1])'"
  commands+=(-n "open3d start-up" "$python -c 'import open3d'")
  for file in "$mesh.ply" "$mesh-text.ply" "$mesh.obj"; do
    commands+=(-n "open3d $(basename "$file")" "$open3d $file")
  done
else
  echo "read_formats: python3-open3d is not installed; Open3D is left out" >&2
fi
if command -v meshlabserver >/dev/null && command -v xvfb-run >/dev/null; then
  meshlab="xvfb-run -a meshlabserver -i"
  commands+=(-n "meshlab start-up" "$meshlab $scratch/one.ply")
  # Debian's meshlabserver aborts on OBJ files; PLY only
  for file in "$mesh.ply" "$mesh-text.ply"; do
    commands+=(-n "meshlab $(basename "$file")" "$meshlab $file")
  done
else
  echo "read_formats: meshlabserver or xvfb-run is missing; MeshLab is left out" >&2
fi

hyperfine --warmup 1 --runs "$runs" --export-json "$scratch/read-formats.json" "${commands[@]}" >/dev/null
"$python" - "$scratch/read-formats.json" "$mesh" <<'PY'
import json, os, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
start = {"open3d": results.get("open3d start-up", {}).get("median", 0),
         "meshlab": results.get("meshlab start-up", {}).get("median", 0)}
print("%-28s %10s %12s %9s" % ("command", "median s", "less start", "MB"))
for name, r in results.items():
    if name.endswith("start-up"):
        print("%-28s %10.3f" % (name, r["median"]))
        continue
    tool, file = name.rsplit(" ", 1)
    peer = start.get(tool.split()[0], 0)
    size = os.path.getsize(os.path.join(os.path.dirname(sys.argv[2]), file)) / 1e6
    print("%-28s %10.3f %12.3f %9.1f" % (name, r["median"], r["median"] - peer, size))
PY
