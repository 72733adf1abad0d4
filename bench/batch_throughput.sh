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
#   -r RUNS    rounds, each running every job once in turn; every time and the median are printed
#              (default 3)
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
    *) sed -n '4,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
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

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timed COMMAND...: the seconds the command took; a failing command is reported
timed() {
  local start end
  start=$(now)
  "$@" || echo "  $*: exit status $?" >&2
  end=$(now)
  echo "$end - $start" | bc -l
}

batch() { "$python" -m tavrel.batch "$1" "$scratch/out" --workers "$procs" -q; }
per_file() {
  (cd "$inputs" && printf '%s\n' *.stl |
    xargs -P "$procs" -I{} "$tavrel" -q --json="$scratch/out/{}.json" "{}" -b "$scratch/out/{}")
}
fresh_out() { rm -rf "$scratch/out" && mkdir -p "$scratch/out"; }
# every input has its output
check() {
  local got
  got=$(find "$scratch/out" -name '*.stl' | wc -l)
  (( got == files )) || echo "  $1: $got outputs of $files" >&2
}

# the jobs take turns, round by round, so that the machine's drift reaches them all alike
jobs=(startup "tavrel.batch" rerun "xargs -P $procs tavrel")
declare -A times
for ((r = 0; r < runs; r++)); do
  fresh_out
  times[startup]+=" $(timed batch "$empty")"
  times[tavrel.batch]+=" $(timed batch "$inputs")"
  check tavrel.batch
  # the outputs of the batch stay for the re-run, which skips them all
  times[rerun]+=" $(timed batch "$inputs")"
  fresh_out
  times[xargs -P $procs tavrel]+=" $(timed per_file)"
  check xargs
done

echo "$files files of $facets facets ($bytes bytes each), $procs processes, nproc $(nproc), $runs runs"
declare -A medians
for name in "${jobs[@]}"; do
  m=$(printf '%s\n' ${times[$name]} | median)
  medians[$name]=$m
  printf '%-28s median %7.3f s  (%s)' "$name" "$m" "$(printf '%.3f ' ${times[$name]} | sed 's/ $//')"
  [[ $name == startup ]] || printf '  %8.1f files/s' "$(echo "$files / $m" | bc -l)"
  printf '\n'
done
rest=$(echo "${medians[tavrel.batch]} - ${medians[startup]}" | bc -l)
if (( $(echo "$rest > 0" | bc -l) )); then
  printf '%-28s        %7.3f s%*s  %8.1f files/s\n' "tavrel.batch less startup" "$rest" 17 "" \
    "$(echo "$files / $rest" | bc -l)"
fi
