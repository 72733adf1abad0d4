#!/usr/bin/env bash
# Checks that two builds of tavrel behave byte for byte the same: exit status, standard output, standard
# error and every file written, over the command-line cases and a set of jobs on generated and bundled meshes.
#
# Usage: bench/compare_builds.sh OLD_TAVREL NEW_TAVREL [MESHGEN]
#   OLD_TAVREL, NEW_TAVREL  the two tavrel programs to compare
#   MESHGEN                 the bench mesh generator (default: bench/meshgen in NEW_TAVREL's build directory,
#                           built with -DTAVREL_BUILD_BENCH=ON)
# Every job runs each program once, as "tavrel", in a fresh working directory of its own in which "data"
# names tests/data and "in" the generated meshes; output names are relative, so the two runs differ only by
# directory. The jobs:
#   cli/CASE     the arguments of each case in tests/cli/cases/ (its args file, one argument a line), as the
#                command-line test runs them; the stored expectations are not looked at
#   INPUT/JOB    for each input (tori of TAVREL_COMPARE_FACETS facets, ordered, shuffled and damaged, binary
#                and ASCII, and tests/data/*.stl): the default repair writing all five formats, -e, the three
#                conversions with -c, the stage selections, --reverse-all, the transforms, --merge of a second
#                mesh, the nearby parameters, --write-vrml alone, and the PLY, OBJ and 3MF outputs of -o (3MF
#                bytes depend on zlib's version too); the jobs that select stages also write
#                a binary STL, so that the mesh they leave is compared as well as the report
# One line per job, OK or DIFF with what differed, then a summary line. Exit status 0 when every job is
# identical, 1 when any job differs or a mesh cannot be made, 2 for a usage error.
# Environment: TAVREL_COMPARE_FACETS (default 1e5), TAVREL_COMPARE_SEED (meshgen's default when unset),
# TAVREL_COMPARE_TIMEOUT seconds for one run (default 600; a run that takes longer counts as a difference),
# TAVREL_COMPARE_ONLY an extended regular expression that job names must match (default: every job),
# TAVREL_COMPARE_TMP where the scratch directory is made (default $TMPDIR or /tmp), TAVREL_COMPARE_KEEP=1 to
# keep the scratch directory (meshes, and each job's old/ and new/ directories and streams) after the run,
# TAVREL_COMPARE_NEW_ARGS arguments (split at blanks) that NEW_TAVREL gets before every job's own, such as
# --threads=1.
set -u -o pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

facets=${TAVREL_COMPARE_FACETS:-1e5}
seed=${TAVREL_COMPARE_SEED:-}
limit=${TAVREL_COMPARE_TIMEOUT:-600}
only=${TAVREL_COMPARE_ONLY:-}
keep=${TAVREL_COMPARE_KEEP:-0}
read -r -a new_args <<<"${TAVREL_COMPARE_NEW_ARGS:-}"

usage() {
  sed -n '4,28p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# absolute PATH: PATH made absolute (the runs change directory)
absolute() {
  local dir
  dir=$(cd "$(dirname -- "$1")" 2>/dev/null && pwd) || return 1
  echo "$dir/$(basename -- "$1")"
}

# program PATH: PATH made absolute, or an error when it is not an executable file
program() {
  local path
  if [[ ! -f $1 || ! -x $1 ]] || ! path=$(absolute "$1"); then
    echo "not an executable file: $1" >&2
    exit 2
  fi
  echo "$path"
}

[[ $# -eq 2 || $# -eq 3 ]] || usage
[[ $1 == -h || $1 == --help ]] && usage
old=$(program "$1") || exit 2
new=$(program "$2") || exit 2
if [[ $# -eq 3 ]]; then
  meshgen=$(program "$3") || exit 2
else
  meshgen=$(dirname "$new")/bench/meshgen
  if [[ ! -x $meshgen ]]; then
    echo "no $meshgen: give MESHGEN, or configure NEW_TAVREL's build with -DTAVREL_BUILD_BENCH=ON" >&2
    exit 2
  fi
fi
for tool in cmp timeout find; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TAVREL_COMPARE_TMP:-${TMPDIR:-/tmp}}/tavrel-compare.XXXXXX") || exit 2
meshes=$work/meshes
runs=$work/runs
mkdir -p "$meshes" "$runs" || exit 2

# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [[ $keep == 1 ]]; then
    echo "kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

total=0
differing=0

# ---- one run: PROGRAM as "tavrel" in a fresh DIR, leaving DIR.stdout, DIR.stderr and DIR.status
run_one() {
  local prog=$1 dir=$2 status=0
  shift 2
  mkdir -p "$dir" && ln -s "$repo/tests/data" "$dir/data" && ln -s "$meshes" "$dir/in" || return 1
  # shellcheck disable=SC2016  # "$0" and "$@" are the inner shell's
  (cd "$dir" && exec timeout "$limit" bash -c 'exec -a tavrel "$0" "$@"' "$prog" "$@") \
    </dev/null >"$dir.stdout" 2>"$dir.stderr" || status=$?
  echo "$status" >"$dir.status"
  rm -f "$dir/data" "$dir/in"
}

# where_differ A B: nothing and status 1 when A and B are the same bytes, else where they part
where_differ() {
  local out
  out=$(LC_ALL=C cmp -- "$1" "$2" 2>&1) && return 1
  case $out in
    *" differ: "*) echo "${out##* differ: }" ;;
    *"EOF on $1"*) echo "old is shorter" ;;
    *"EOF on $2"*) echo "new is shorter" ;;
    *) echo "$out" ;;
  esac
}

# files_in DIR: the files left in DIR, relative to it, one a line
files_in() {
  (cd "$1" && find . -mindepth 1 ! -type d -printf '%P\n' | LC_ALL=C sort)
}

# compare NAME DIR: the job's line, from DIR/old* and DIR/new*; status 1 when they differ
compare() {
  local name=$1 dir=$2 what=() s_old s_new where f
  s_old=$(<"$dir/old.status")
  s_new=$(<"$dir/new.status")
  [[ $s_old == 124 ]] && what+=("old timed out")
  [[ $s_new == 124 ]] && what+=("new timed out")
  [[ $s_old == "$s_new" ]] || what+=("status $s_old/$s_new")
  for f in stdout stderr; do
    if where=$(where_differ "$dir/old.$f" "$dir/new.$f"); then what+=("$f ($where)"); fi
  done
  while IFS= read -r f; do what+=("only old wrote $f"); done < <(comm -23 <(files_in "$dir/old") <(files_in "$dir/new"))
  while IFS= read -r f; do what+=("only new wrote $f"); done < <(comm -13 <(files_in "$dir/old") <(files_in "$dir/new"))
  while IFS= read -r f; do
    if where=$(where_differ "$dir/old/$f" "$dir/new/$f"); then what+=("file $f ($where)"); fi
  done < <(comm -12 <(files_in "$dir/old") <(files_in "$dir/new"))

  if [[ ${#what[@]} -eq 0 ]]; then
    printf 'OK   %s\n' "$name"
    return 0
  fi
  local line
  line=$(printf '%s; ' "${what[@]}")
  printf 'DIFF %s: %s\n' "$name" "${line%; }"
  return 1
}

# job NAME ARGS...: runs both programs with ARGS, side by side, and compares them
job() {
  local name=$1 dir=$runs/$1
  shift
  [[ -z $only || $name =~ $only ]] || return 0
  total=$((total + 1))
  run_one "$old" "$dir/old" "$@" &
  run_one "$new" "$dir/new" "${new_args[@]}" "$@" &
  wait
  if compare "$name" "$dir"; then
    [[ $keep == 1 ]] || rm -rf "$dir" "$dir".*
  else
    differing=$((differing + 1))
  fi
}

# ---- the command-line cases, each argument a line of its args file
cli_jobs() {
  local case_dir args
  for case_dir in "$repo"/tests/cli/cases/*/; do
    [[ -f $case_dir/args ]] || continue
    mapfile -t args <"$case_dir/args"
    job "cli/$(basename "$case_dir")" "${args[@]}"
  done
}

# ---- the jobs on one input: TAG names them, IN is the input and PARTNER the mesh merged with it
input_jobs() {
  local tag=$1 in=$2 partner=$3
  job "$tag/repair-all-writers" -b out-binary.stl -a out-ascii.stl --write-off=out.off --write-dxf=out.dxf \
    --write-vrml=out.wrl "$in"
  job "$tag/exact" -e "$in"
  job "$tag/convert-ascii" -c -a out.stl "$in"
  job "$tag/convert-binary" -c -b out.stl "$in"
  job "$tag/convert-off" -c --write-off=out.off "$in"
  job "$tag/nearby-unconnected-holes" -n -u -f -b out.stl "$in"
  job "$tag/directions-values" -d -v -b out.stl "$in"
  job "$tag/reverse-all" --reverse-all -b out.stl "$in"
  job "$tag/transforms" --x-rotate=30 --y-rotate=-15 --z-rotate=90 --xy-mirror --scale=2.5 --translate=1,2,3 \
    -b out.stl "$in"
  job "$tag/mirrors" --yz-mirror --xz-mirror -c -a out.stl "$in"
  job "$tag/merge" --merge="$partner" -b out.stl "$in"
  job "$tag/nearby-parameters" --tolerance=0.01 --iterations=3 --increment=0.005 -b out.stl "$in"
  job "$tag/vrml-alone" --write-vrml=out.wrl "$in"
  job "$tag/outputs-by-extension" -o out.ply -o out.obj -o out.3mf "$in"
  job "$tag/outputs-by-extension-text" -c --ascii -o out.ply -o out.stl "$in"
}

# ---- generated meshes: in/torus-KIND-FORMAT.stl, made once by MESHGEN and shared by both programs
make_meshes() {
  local kind format flags
  for kind in ordered shuffled damaged; do
    for format in binary ascii; do
      flags=("--facets=$facets")
      [[ $kind == shuffled ]] && flags+=(--shuffle)
      [[ $kind == damaged ]] && flags+=(--damage)
      [[ $format == ascii ]] && flags+=(--ascii)
      [[ -n $seed ]] && flags+=("--seed=$seed")
      if ! "$meshgen" "${flags[@]}" "$meshes/torus-$kind-$format.stl" 2>>"$work/meshgen.log"; then
        echo "meshgen ${flags[*]} failed:" >&2
        cat "$work/meshgen.log" >&2
        exit 1
      fi
    done
  done
}

# generated_jobs: each torus, merged with the damaged torus of the other format (the ordered one for the
# damaged tori)
generated_jobs() {
  local kind format other partner
  for kind in ordered shuffled damaged; do
    for format in binary ascii; do
      if [[ $format == binary ]]; then other=ascii; else other=binary; fi
      if [[ $kind == damaged ]]; then partner=torus-ordered-$other; else partner=torus-damaged-$other; fi
      input_jobs "torus-$kind-$format" "in/torus-$kind-$format.stl" "in/$partner.stl"
    done
  done
}

# data_jobs: each bundled mesh, merged with data/tetra_binary.stl (itself with data/cube_damaged.stl)
data_jobs() {
  local file name partner
  for file in "$repo"/tests/data/*.stl; do
    name=$(basename "$file" .stl)
    partner=data/tetra_binary.stl
    [[ $name == tetra_binary ]] && partner=data/cube_damaged.stl
    input_jobs "data-$name" "data/$name.stl" "$partner"
  done
}

# version PROGRAM: the first line PROGRAM prints for --version, asked from the scratch directory
version() {
  (cd "$work" && "$1" --version </dev/null 2>&1 | head -1)
}

echo "old:     $old ($(version "$old"))"
echo "new:     $new ($(version "$new"))"
echo "meshgen: $meshgen, $facets facets${seed:+, seed $seed}"
[[ ${#new_args[@]} -eq 0 ]] || echo "new gets: ${new_args[*]}"
echo "scratch: $work"
echo

make_meshes
cli_jobs
generated_jobs
data_jobs

echo
if [[ $differing -eq 0 ]]; then
  echo "all $total jobs identical (${SECONDS}s)"
  exit 0
fi
echo "$differing of $total jobs differ (${SECONDS}s)"
[[ $keep == 1 ]] || echo "run again with TAVREL_COMPARE_KEEP=1 to keep the runs for a closer look"
exit 1
