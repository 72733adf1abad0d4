#!/usr/bin/env bash
# Files per second of the batch repair (python3 -m tavrel.batch on a local Dask cluster) against the
# tavrel program run once per file by xargs -P, with the same number of processes, on the same files.
#
# Usage: bench/batch_throughput.sh [-b BUILD] [-d SCRATCH] [-n FILES] [-f FACETS] [-j PROCS] [-r RUNS]
#   -b BUILD   build directory with the tavrel program and the Python package (default build)
#   -d DIR     scratch directory for the meshes and outputs (default /tmp/tavrel-batch-bench)
#   -n FILES   number of input files (default 500)
#   -f FACETS  facets of each generated torus (default 20000)
#   -j PROCS   worker processes of the batch and parallel runs of xargs (default nproc)
#   -r RUNS    timed runs of each job; every time and the median are printed (default 3)
# The files cycle through three meshes of bench/meshgen: ordered, shuffled and damaged. Both jobs run
# the default repair, write binary STL and the JSON report of every file (the batch's summary line,
# the program's --json). The batch's time includes starting and stopping its cluster; that alone is
# timed too, on an empty directory, as is a re-run that finds every output done.
set -u -o pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

build=$repo/build
scratch=/tmp/tavrel-batch-bench
files=500
facets=20000
procs=$(nproc)
runs=3
while getopts "b:d:n:f:j:r:h" flag; do
  case $flag in
    b) build=$OPTARG ;;
    d) scratch=$OPTARG ;;
    n) files=$OPTARG ;;
    f) facets=$OPTARG ;;
    j) procs=$OPTARG ;;
    r) runs=$OPTARG ;;
    *) sed -n '4,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd) || exit 1
python=/usr/bin/python3

tavrel=$build/tavrel
meshgen=
for candidate in "$build/python/tavrel_python_meshgen" "$build/bench/meshgen"; do
  if [[ -x $candidate ]]; then meshgen=$candidate; break; fi
done
[[ -x $tavrel ]] || { echo "no tavrel program in $build" >&2; exit 1; }
[[ -n $meshgen ]] || { echo "no meshgen in $build (configure with TAVREL_BUILD_TESTS or TAVREL_BUILD_BENCH)" >&2; exit 1; }
export PYTHONPATH=$build/python${PYTHONPATH:+:$PYTHONPATH}
"$python" -c "import tavrel.batch" || { echo "the tavrel package does not import from $build/python" >&2; exit 1; }

inputs=$scratch/in-$facets-$files
if [[ ! -f $inputs/.complete ]]; then
  rm -rf "$inputs" && mkdir -p "$inputs/.meshes"
  "$meshgen" --facets="$facets" "$inputs/.meshes/ordered.stl" >/dev/null 2>&1 || exit 1
  "$meshgen" --facets="$facets" --shuffle "$inputs/.meshes/shuffled.stl" >/dev/null 2>&1 || exit 1
  "$meshgen" --facets="$facets" --damage "$inputs/.meshes/damaged.stl" >/dev/null 2>&1 || exit 1
  kinds=(ordered shuffled damaged)
  for ((i = 0; i < files; i++)); do
    cp "$inputs/.meshes/${kinds[i % 3]}.stl" "$(printf '%s/part%05d.stl' "$inputs" "$i")"
  done
  rm -rf "$inputs/.meshes"
  touch "$inputs/.complete"
fi
cat "$inputs"/*.stl >/dev/null  # in the page cache for every job
bytes=$(stat -c %s "$inputs/part00000.stl")
empty=$scratch/empty && rm -rf "$empty" && mkdir -p "$empty"

declare -A medians
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# time_job NAME COMMAND...: runs the command RUNS times after clearing the outputs (unless NAME is
# rerun), prints each time and the median
time_job() {
  local name=$1 times=() start end status
  shift
  for ((r = 0; r < runs; r++)); do
    [[ $name == rerun ]] || { rm -rf "$scratch/out" && mkdir -p "$scratch/out"; }
    start=$(now)
    "$@"
    status=$?
    end=$(now)
    # 0, or 1 from the batch when a file failed; the meshes here all repair
    (( status == 0 )) || echo "  $name: exit status $status" >&2
    times+=("$(echo "$end - $start" | bc -l)")
  done
  local m
  m=$(printf '%s\n' "${times[@]}" | median)
  medians[$name]=$m
  printf '%-28s median %7.3f s  (%s)' "$name" "$m" "$(printf '%.3f ' "${times[@]}" | sed 's/ $//')"
  if [[ $name != startup ]]; then
    printf '  %8.1f files/s' "$(echo "$files / $m" | bc -l)"
  fi
  printf '\n'
}

batch() { "$python" -m tavrel.batch "$1" "$scratch/out" --workers "$procs" -q; }
per_file() {
  cd "$inputs" && printf '%s\n' *.stl |
    xargs -P "$procs" -I{} "$tavrel" -q --json="$scratch/out/{}.json" "{}" -b "$scratch/out/{}"
}

echo "$files files of $facets facets ($bytes bytes each), $procs processes, nproc $(nproc), $runs runs"
time_job startup batch "$empty"
time_job "tavrel.batch" batch "$inputs"
# the outputs of the last batch run stay for the re-run, which skips them all
time_job rerun batch "$inputs"
time_job "xargs -P $procs tavrel" per_file
rest=$(echo "${medians[tavrel.batch]} - ${medians[startup]}" | bc -l)
if (( $(echo "$rest > 0" | bc -l) )); then
  printf '%-28s        %7.3f s%*s  %8.1f files/s\n' "tavrel.batch less startup" "$rest" 17 "" \
    "$(echo "$files / $rest" | bc -l)"
fi
