#!/usr/bin/env bash
# Whole-process timings of tavrel beside the I/O limit, the yardsticks and peer tools, with peak memory.
#
# Usage: bench/run.sh [-b BUILD] [-d SCRATCH] [-n RUNS] [-t TIMEOUT] [-o RESULTS] [SIZE...]
#        bench/run.sh -r RESULTS      (print the table of an earlier run again)
#   SIZE      facet counts such as 1e5 1e6 1e7 (default: $TAVREL_BENCH_SIZES or "1e5 1e6 1e7")
#   -b BUILD  build directory configured with -DTAVREL_BUILD_BENCH=ON ($TAVREL_BENCH_BUILD, default build-bench)
#   -d DIR    scratch directory for meshes and outputs ($TAVREL_BENCH_DIR, default /tmp/tavrel-bench)
#   -n RUNS   timed runs per command, the median is reported ($TAVREL_BENCH_RUNS, default 5)
#   -t SECS   limit for one run; slower commands are reported as timed out ($TAVREL_BENCH_TIMEOUT, default 600)
#   -o FILE   raw results, tab-separated ($TAVREL_BENCH_RESULTS, default SCRATCH/results-DATE.tsv)
#   -r FILE   only print the table of the raw results in FILE
# Further selection by environment: TAVREL_BENCH_GROUPS (default "bin-rw ascii-write ascii-read check
# write-off repair order"; "threads" adds the thread group), TAVREL_BENCH_VARIANTS (default "ordered shuffled
# damaged"; the conversion groups always use the ordered mesh, the order group both ordered and shuffled),
# TAVREL_BENCH_PEERS=0 to leave out the peer tools, TAVREL_BENCH_THREADS thread counts that every tavrel
# command runs with, each in turn (default: none given, one per processor). The order group runs tavrel -e and
# the default repair on the ordered and the shuffled mesh in turn and reports the median of the pairs' ratios,
# shuffled time over ordered time. The threads group runs -e and the default repair on the shuffled mesh, -c -b
# on the ASCII mesh and -c -a with 1 thread and with each other count of TAVREL_BENCH_THREADS in turn, and
# reports the median of the pairs' ratios, time with that count over time with 1 thread.
# Needs /usr/bin/time (Debian: time) and hyperfine; uses numpy-stl (python3-stl, through /usr/bin/python3)
# and assimp (assimp-utils) when they are installed. It installs nothing.
set -u -o pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

build=${TAVREL_BENCH_BUILD:-$repo/build-bench}
scratch=${TAVREL_BENCH_DIR:-/tmp/tavrel-bench}
runs=${TAVREL_BENCH_RUNS:-5}
limit=${TAVREL_BENCH_TIMEOUT:-600}
results=${TAVREL_BENCH_RESULTS:-}
groups=${TAVREL_BENCH_GROUPS:-bin-rw ascii-write ascii-read check write-off repair order}
variants=${TAVREL_BENCH_VARIANTS:-ordered shuffled damaged}
peers=${TAVREL_BENCH_PEERS:-1}
thread_counts=${TAVREL_BENCH_THREADS:-}

report_only=
while getopts "b:d:n:t:o:r:h" flag; do
  case $flag in
    b) build=$OPTARG ;;
    d) scratch=$OPTARG ;;
    n) runs=$OPTARG ;;
    t) limit=$OPTARG ;;
    o) results=$OPTARG ;;
    r) report_only=$OPTARG ;;
    *) sed -n '4,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=${*:-${TAVREL_BENCH_SIZES:-1e5 1e6 1e7}}

# ---- the table: every command beside the tavrel job of its group, as tavrel's time divided by its time
report() {
  awk -F'\t' '
    NR == 1 { next }
    { key = $1 SUBSEP $2 SUBSEP $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
      rows[key] = rows[key] $0 "\n"
      if ($4 ~ /^tavrel/ && $5 == "ok" && !(key in ref)) ref[key] = $6 }
    END {
      printf "%-5s %-9s %-12s %-34s %10s %12s %9s %8s\n", "size", "variant", "group", "command", "median s",
             "tavrel/this", "peak MiB", "B/facet"
      for (i = 1; i <= n; i++) {
        key = order[i]; m = split(rows[key], lines, "\n")
        for (j = 1; j < m; j++) {
          split(lines[j], f, "\t")
          if (f[5] == "ok" && (f[3] == "order" || f[3] == "threads")) {
            printf "%-5s %-9s %-12s %-34s %9.2fx %12s\n", f[1], f[2], f[3], f[4], f[6], sprintf("%.2f-%.2f", f[7], f[8])
            continue
          }
          if (f[5] != "ok") { printf "%-5s %-9s %-12s %-34s %10s\n", f[1], f[2], f[3], f[4], (f[5] == "timeout" ? "timed out" : "failed"); continue }
          ratio = (key in ref && f[6] > 0) ? sprintf("%.2f", ref[key] / f[6]) : "-"
          printf "%-5s %-9s %-12s %-34s %10.4f %12s %9.1f %8.1f\n", f[1], f[2], f[3], f[4], f[6], ratio,
                 f[10] / 1024, f[10] * 1024 / f[11]
        }
      }
    }' "$results"
}

if [[ -n $report_only ]]; then
  results=$report_only
  report
  exit
fi

build=$(cd "$build" 2>/dev/null && pwd) || { echo "no build directory: $build" >&2; exit 1; }
tavrel=$build/tavrel
meshgen=$build/bench/meshgen
for program in "$tavrel" "$meshgen" "$build/bench/yard_copy" "$build/bench/yard_ascii" "$build/bench/yard_pairing"; do
  if [[ ! -x $program ]]; then
    echo "missing $program: configure with -DTAVREL_BUILD_BENCH=ON and build" >&2
    exit 1
  fi
done
if [[ ! -x /usr/bin/time ]]; then
  echo "/usr/bin/time is missing (Debian: time); it gives the peak memory" >&2
  exit 1
fi
have_hyperfine=1
if ! command -v hyperfine >/dev/null; then
  have_hyperfine=0
  echo "skipping hyperfine (not installed, Debian: hyperfine): medians of repeated /usr/bin/time runs instead"
fi
have_numpy_stl=0
if [[ $peers == 1 ]]; then
  if [[ -x /usr/bin/python3 ]] && /usr/bin/python3 -c 'import stl' 2>/dev/null; then
    have_numpy_stl=1
  else
    echo "skipping numpy-stl: /usr/bin/python3 cannot import stl (Debian: python3-stl)"
  fi
fi
have_assimp=0
if [[ $peers == 1 ]]; then
  if command -v assimp >/dev/null; then have_assimp=1; else echo "skipping assimp (Debian: assimp-utils)"; fi
fi

mkdir -p "$scratch/meshes" || exit 1
# outputs and logs of this run only, so two runs may share the meshes
work=$(mktemp -d "$scratch/run.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
[[ -n $results ]] || results=$scratch/results-$(date +%Y%m%d-%H%M%S).tsv
printf 'size\tvariant\tgroup\ttool\tstatus\tmedian_s\tmin_s\tmax_s\truns\tmaxrss_kb\tfacets\n' >"$results"

# ---- the machine and the build, for the record
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null)
commit=$(git -C "${source_dir:-$repo}" rev-parse --short HEAD 2>/dev/null || echo "not a git checkout")
if [[ -n $(git -C "${source_dir:-$repo}" status --porcelain -- src 2>/dev/null) ]]; then
  commit="$commit (src modified)"
fi
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
echo "tavrel:   $tavrel ($("$tavrel" --version 2>/dev/null)), source ${source_dir:-?} at $commit"
echo "compiler: $(${compiler:-c++} --version 2>/dev/null | head -1)"
echo "cpu:      $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores"
echo "memory:   $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "os:       $(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME"), kernel $(uname -r)"
echo "scratch:  $scratch ($(df -h --output=source,fstype "$scratch" 2>/dev/null | tail -1 | tr -s ' '))"
echo "results:  $results"
echo

# ---- meshes: made once per size and kind, kept in the scratch directory
mesh_file() { echo "$scratch/meshes/torus-$1-$2.stl"; }

make_meshes() {
  local size=$1 count variant file
  count=$(awk -v n="$size" 'BEGIN { printf "%d", n }')
  for variant in ordered shuffled damaged ascii; do
    file=$(mesh_file "$size" "$variant")
    [[ -s $file ]] && continue
    case $variant in
      ordered) "$meshgen" --facets="$count" "$file" ;;
      shuffled) "$meshgen" --facets="$count" --shuffle "$file" ;;
      damaged) "$meshgen" --facets="$count" --damage "$file" ;;
      ascii) "$meshgen" --facets="$count" --ascii "$file" ;;
    esac || { rm -f "$file"; return 1; }
  done
}

# the elapsed time of /usr/bin/time -v ("h:mm:ss" or "m:ss.ss") in seconds
elapsed_seconds() {
  sed -n 's/.*Elapsed (wall clock) time.*: //p' "$1" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.4f", s }'
}

median_of() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# before every run: the outputs of earlier runs removed and their data written out, so that each
# run writes new files and none waits on the disk for another
printf 'rm -f %q/*.stl %q/*.off %q/*.ply\nsync\n' "$work" "$work" "$work" >"$work/fresh-outputs.sh"
fresh_outputs_command="bash $(printf '%q' "$work/fresh-outputs.sh")"
fresh_outputs() { bash "$work/fresh-outputs.sh"; }

# measure SIZE VARIANT GROUP TOOL FACETS COMMAND...: one run under /usr/bin/time -v for the peak memory
# (and as a warm-up), then the timed runs; long commands get fewer runs
measure() {
  local size=$1 variant=$2 group=$3 tool=$4 facets=$5
  shift 5
  local log=$work/time.log err=$work/stderr.log status first rss count median low high
  fresh_outputs
  /usr/bin/time -v -o "$log" timeout -s KILL "$limit" "$@" >/dev/null 2>"$err"
  status=$?
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  first=$(elapsed_seconds "$log")
  if ((status == 137 || status == 124)); then
    printf '%s\t%s\t%s\t%s\ttimeout\t\t\t\t0\t\t%s\n' "$size" "$variant" "$group" "$tool" "$facets" >>"$results"
    printf '  %-12s %-34s timed out after %s s\n' "$group" "$tool" "$limit"
    return
  fi
  if ((status != 0)); then
    printf '%s\t%s\t%s\t%s\tfailed\t\t\t\t0\t%s\t%s\n' "$size" "$variant" "$group" "$tool" "$rss" "$facets" >>"$results"
    printf '  %-12s %-34s failed with status %s: %s\n' "$group" "$tool" "$status" "$(tail -1 "$err")"
    return
  fi
  count=$runs
  if awk -v t="$first" 'BEGIN { exit !(t > 120) }'; then
    count=1
  elif awk -v t="$first" 'BEGIN { exit !(t > 20) }'; then
    count=$((runs < 3 ? runs : 3))
  fi
  if ((count == 1)); then
    median=$first low=$first high=$first
  elif ((have_hyperfine)); then
    local csv=$work/hyperfine.csv line
    hyperfine -N --style none --runs "$count" --prepare "$fresh_outputs_command" --export-csv "$csv" \
      -- "$(printf '%q ' "$@")" >/dev/null 2>"$err" ||
      { printf '  %-12s %-34s hyperfine failed: %s\n' "$group" "$tool" "$(tail -1 "$err")"; return; }
    line=$(tail -1 "$csv")
    median=$(awk -F, '{ print $(NF-4) }' <<<"$line")
    low=$(awk -F, '{ print $(NF-1) }' <<<"$line")
    high=$(awk -F, '{ print $NF }' <<<"$line")
  else
    local times=() k
    for ((k = 0; k < count; k++)); do
      fresh_outputs
      /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$err"
      times+=("$(elapsed_seconds "$log")")
    done
    median=$(printf '%s\n' "${times[@]}" | median_of)
    low=$(printf '%s\n' "${times[@]}" | sort -g | head -1)
    high=$(printf '%s\n' "${times[@]}" | sort -g | tail -1)
  fi
  printf '%s\t%s\t%s\t%s\tok\t%s\t%s\t%s\t%s\t%s\t%s\n' "$size" "$variant" "$group" "$tool" "$median" "$low" "$high" \
    "$count" "$rss" "$facets" >>"$results"
  printf '  %-12s %-34s %9.4f s  (%d runs)  %8.1f MiB  %6.1f B/facet\n' "$group" "$tool" "$median" "$count" \
    "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$(awk -v k="$rss" -v n="$facets" 'BEGIN { print k * 1024 / n }')"
}

# measure_pair SIZE GROUP TOOL FACETS FIRST SECOND: the commands FIRST and SECOND (each one string, split at
# blanks) in turn, a warm-up pair and then RUNS pairs; each pair's ratio is SECOND's time over FIRST's, taken
# within the pair so that the machine's drift between runs cancels
measure_pair() {
  local size=$1 group=$2 tool=$3 facets=$4 first=$5 second=$6
  local err=$work/stderr.log k command start seconds times=() ratios=() median low high
  for ((k = 0; k <= runs; k++)); do
    for command in "$first" "$second"; do
      fresh_outputs
      # the clock in seconds with a point, whatever the locale's decimal separator
      start=${EPOCHREALTIME/,/.}
      # shellcheck disable=SC2086  # the command is split at its blanks
      if ! timeout -s KILL "$limit" $command >/dev/null 2>"$err"; then
        printf '%s\tshuffled\t%s\t%s\tfailed\t\t\t\t0\t\t%s\n' "$size" "$group" "$tool" "$facets" >>"$results"
        printf '  %-12s %-34s failed or timed out: %s\n' "$group" "$tool" "$command"
        return
      fi
      seconds=$(awk -v a="$start" -v b="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%.4f", b - a }')
      ((k > 0)) && times+=("$seconds")
    done
    ((k > 0)) && ratios+=("$(awk -v o="${times[-2]}" -v s="${times[-1]}" 'BEGIN { printf "%.4f", s / o }')")
  done
  median=$(printf '%s\n' "${ratios[@]}" | median_of)
  low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
  high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
  printf '%s\tshuffled\t%s\t%s\tok\t%s\t%s\t%s\t%s\t\t%s\n' "$size" "$group" "$tool" "$median" "$low" "$high" \
    "$runs" "$facets" >>"$results"
  printf '  %-12s %-34s second/first %.2f (%.2f to %.2f, %d pairs); medians %.4f s and %.4f s\n' "$group" "$tool" \
    "$median" "$low" "$high" "$runs" "$(printf '%s\n' "${times[@]}" | awk 'NR % 2 == 1' | median_of)" \
    "$(printf '%s\n' "${times[@]}" | awk 'NR % 2 == 0' | median_of)"
}

# the thread counts the tavrel commands run with: those asked for, or "default" (no option)
tavrel_thread_options() {
  if [[ -z $thread_counts ]]; then echo default; else printf '%s\n' $thread_counts; fi
}

# tavrel_for N: the tavrel command with N threads ("default": no option); label_for N: its label's end
tavrel_for() { if [[ $1 == default ]]; then echo "$tavrel"; else echo "$tavrel --threads=$1"; fi; }
label_for() {
  case $1 in
    default) ;;
    1) echo " (1 thread)" ;;
    *) echo " ($1 threads)" ;;
  esac
}

wants() { [[ " $groups " == *" $1 "* ]]; }

# measure_tavrel SIZE VARIANT GROUP LABEL FACETS ARGUMENTS...: tavrel with the arguments, with each thread count
measure_tavrel() {
  local size=$1 variant=$2 group=$3 label=$4 facets=$5 n command
  shift 5
  for n in $(tavrel_thread_options); do
    read -r -a command <<<"$(tavrel_for "$n")"
    measure "$size" "$variant" "$group" "$label$(label_for "$n")" "$facets" "${command[@]}" "$@"
  done
}

# threads_group SIZE FACETS ORDERED SHUFFLED ASCII: each job with 1 thread, then with each other count
threads_group() {
  local size=$1 facets=$2 ordered=$3 shuffled=$4 ascii=$5 n one counts
  one=$(tavrel_for 1)
  counts=${thread_counts:-default}
  for n in $counts; do
    [[ $n == 1 ]] && continue
    local many label
    many=$(tavrel_for "$n")
    label=${n/default/$(nproc)}
    measure_pair "$size" threads "tavrel -e, $label over 1 thread" "$facets" "$one -e $shuffled" "$many -e $shuffled"
    measure_pair "$size" threads "tavrel (repair), $label over 1" "$facets" "$one $shuffled" "$many $shuffled"
    measure_pair "$size" threads "tavrel -c -b ASCII, $label over 1" "$facets" "$one -c -b $work/t.stl $ascii" \
      "$many -c -b $work/t.stl $ascii"
    measure_pair "$size" threads "tavrel -c -a, $label over 1" "$facets" "$one -c -a $work/t.stl $ordered" \
      "$many -c -a $work/t.stl $ordered"
  done
}

numpy_stl=(/usr/bin/python3 -W ignore "$here/peer_numpy_stl.py")

run_size() {
  local size=$1 ordered ascii facets variant input out=$work
  ordered=$(mesh_file "$size" ordered)
  ascii=$(mesh_file "$size" ascii)
  facets=$(( ($(stat -c %s "$ordered") - 84) / 50 ))
  echo "== $size ($facets facets)"

  if wants bin-rw; then
    measure_tavrel "$size" ordered bin-rw "tavrel -c -b" "$facets" -c -b "$out/t.stl" "$ordered"
    measure "$size" ordered bin-rw "cat (I/O limit)" "$facets" cat "$ordered"
    measure "$size" ordered bin-rw "cp (I/O limit)" "$facets" cp "$ordered" "$out/cp.stl"
    measure "$size" ordered bin-rw "yard_copy (fread/fwrite)" "$facets" "$build/bench/yard_copy" "$ordered" "$out/y.stl"
    ((have_numpy_stl)) && measure "$size" ordered bin-rw "numpy-stl read+write binary" "$facets" "${numpy_stl[@]}" binary "$ordered" "$out/p.stl"
    ((have_assimp)) && measure "$size" ordered bin-rw "assimp export -fstlb" "$facets" assimp export "$ordered" "$out/a.stl" -fstlb
  fi
  if wants ascii-write; then
    measure_tavrel "$size" ordered ascii-write "tavrel -c -a" "$facets" -c -a "$out/t.stl" "$ordered"
    measure "$size" ordered ascii-write "yard_ascii format (to_chars)" "$facets" "$build/bench/yard_ascii" format "$ordered" "$out/y.stl"
    ((have_numpy_stl)) && measure "$size" ordered ascii-write "numpy-stl read+write ASCII" "$facets" "${numpy_stl[@]}" ascii "$ordered" "$out/p.stl"
    ((have_assimp)) && measure "$size" ordered ascii-write "assimp export -fstl" "$facets" assimp export "$ordered" "$out/a.stl" -fstl
  fi
  if wants ascii-read; then
    measure_tavrel "$size" ordered ascii-read "tavrel -c -b (ASCII in)" "$facets" -c -b "$out/t.stl" "$ascii"
    measure "$size" ordered ascii-read "cat (I/O limit)" "$facets" cat "$ascii"
    measure "$size" ordered ascii-read "yard_ascii parse (from_chars)" "$facets" "$build/bench/yard_ascii" parse "$ascii" "$out/y.stl"
    ((have_numpy_stl)) && measure "$size" ordered ascii-read "numpy-stl read ASCII+write binary" "$facets" "${numpy_stl[@]}" binary "$ascii" "$out/p.stl"
    ((have_assimp)) && measure "$size" ordered ascii-read "assimp export -fstlb" "$facets" assimp export "$ascii" "$out/a.stl" -fstlb
  fi
  rm -f "$out"/*.stl "$out"/*.off "$out"/*.ply

  for variant in $variants; do
    input=$(mesh_file "$size" "$variant")
    facets=$(( ($(stat -c %s "$input") - 84) / 50 ))
    if wants check; then
      measure_tavrel "$size" "$variant" check "tavrel -e" "$facets" -e "$input"
      measure "$size" "$variant" check "yard_pairing (hash pairing)" "$facets" "$build/bench/yard_pairing" "$input"
      ((have_numpy_stl)) && measure "$size" "$variant" check "numpy-stl read+closed+volume" "$facets" "${numpy_stl[@]}" check "$input"
      ((have_assimp)) && measure "$size" "$variant" check "assimp info" "$facets" assimp info "$input"
    fi
    if wants write-off; then
      measure_tavrel "$size" "$variant" write-off "tavrel --write-off" "$facets" --write-off "$out/t.off" "$input"
      ((have_assimp)) && measure "$size" "$variant" write-off "assimp export -jiv (PLY)" "$facets" assimp export "$input" "$out/a.ply" -jiv
    fi
    if wants repair; then
      measure_tavrel "$size" "$variant" repair "tavrel (default repair)" "$facets" "$input"
      measure "$size" "$variant" repair "yard_pairing (hash pairing)" "$facets" "$build/bench/yard_pairing" "$input"
    fi
    rm -f "$out"/*.stl "$out"/*.off "$out"/*.ply
  done
  if wants order; then
    local shuffled
    ordered=$(mesh_file "$size" ordered)
    shuffled=$(mesh_file "$size" shuffled)
    facets=$(( ($(stat -c %s "$ordered") - 84) / 50 ))
    local n command
    for n in $(tavrel_thread_options); do
      command=$(tavrel_for "$n")
      measure_pair "$size" order "tavrel -e$(label_for "$n")" "$facets" "$command -e $ordered" "$command -e $shuffled"
      measure_pair "$size" order "tavrel (default repair)$(label_for "$n")" "$facets" "$command $ordered" \
        "$command $shuffled"
    done
  fi
  if wants threads; then
    threads_group "$size" "$facets" "$(mesh_file "$size" ordered)" "$(mesh_file "$size" shuffled)" "$ascii"
  fi
  echo
}

for size in $sizes; do
  make_meshes "$size" || { echo "mesh generation failed for $size" >&2; exit 1; }
  run_size "$size"
done
report
