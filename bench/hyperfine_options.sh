# The options the hyperfine benchmark scripts share, sourced after each sets `runs` and `size` to
# its defaults: -b BUILD, -d SCRATCH, -n RUNS and the facet count, with the script's usage (lines
# 2 to `usage_end` of the script) for anything else. Sets build, scratch, runs and size, makes the
# scratch directory, and stops the script when hyperfine is missing.
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
build=$(dirname "$here")/build-bench
scratch=/tmp/tavrel-bench
while getopts "b:d:n:h" flag; do
  case $flag in
    b) build=$OPTARG ;;
    d) scratch=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) sed -n "2,${usage_end}p" "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
size=${1:-$size}
command -v hyperfine >/dev/null || { echo "$(basename "$0"): hyperfine is not installed" >&2; exit 2; }
mkdir -p "$scratch"
