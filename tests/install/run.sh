#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what was installed, and builds and runs a C and
# a C++ program against the installed library through pkg-config and through find_package (from a
# C and C++ project and from a C-only one).
# usage: run.sh BUILD_DIR TEST_DATA_DIR; the environment gives CMAKE, CC, CXX and the install
# directories relative to the prefix (TAVREL_BINDIR, TAVREL_LIBDIR, TAVREL_INCLUDEDIR, TAVREL_MANDIR,
# TAVREL_DATAROOTDIR).
set -u
build=$(cd "$1" && pwd)
data=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
libdir=$prefix/$TAVREL_LIBDIR

failures=0
skipped=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { # run a command quietly, showing its output only when it fails
  local log=$work/log
  "$@" >"$log" 2>&1 || { fail "command failed: $*"; cat "$log"; return 1; }
}

run "$CMAKE" --install "$build" --prefix "$prefix" || exit 1

for f in "$TAVREL_BINDIR/tavrel" "$TAVREL_LIBDIR/libtavrel.a" "$TAVREL_LIBDIR/libtavrel.so" \
  "$TAVREL_LIBDIR/libtavrel.so.0" "$TAVREL_INCLUDEDIR/tavrel/stl.h" \
  "$TAVREL_LIBDIR/cmake/Tavrel/TavrelConfig.cmake" "$TAVREL_LIBDIR/cmake/Tavrel/TavrelConfigVersion.cmake" \
  "$TAVREL_LIBDIR/pkgconfig/tavrel.pc" "$TAVREL_MANDIR/man1/tavrel.1" \
  "$TAVREL_DATAROOTDIR/bash-completion/completions/tavrel" "$TAVREL_DATAROOTDIR/doc/tavrel/copyright"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# the libraries once, in the library directory (the Debian package's copy is left out)
library_files=$(cd "$prefix" && find . -name 'libtavrel.a' -o -name tavrel.pc -o -name TavrelConfig.cmake | LC_ALL=C sort)
expected_library_files=$(printf './%s\n' "$TAVREL_LIBDIR/cmake/Tavrel/TavrelConfig.cmake" "$TAVREL_LIBDIR/libtavrel.a" \
  "$TAVREL_LIBDIR/pkgconfig/tavrel.pc" | LC_ALL=C sort)
[ "$library_files" = "$expected_library_files" ] || fail "the libraries are installed elsewhere than $TAVREL_LIBDIR alone: $library_files"
soname=$(readelf -d "$libdir/libtavrel.so" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libtavrel.so.0 ] || fail "SONAME of libtavrel.so is '$soname', not libtavrel.so.0"
[ "$(readlink "$libdir/libtavrel.so")" = libtavrel.so.0 ] || fail "libtavrel.so does not link to libtavrel.so.0"
# the shared library exports exactly the operations that the header declares
exported=$(nm -D --defined-only "$libdir/libtavrel.so" | awk '{print $3}' | LC_ALL=C sort)
declared=$(grep -oE '\bstl_[a-z0-9_]+\(' "$prefix/$TAVREL_INCLUDEDIR/tavrel/stl.h" | tr -d '(' | LC_ALL=C sort -u)
[ "$exported" = "$declared" ] ||
  fail "libtavrel.so exports other symbols than stl.h declares:"$'\n'"$(diff <(echo "$declared") <(echo "$exported"))"

version=$("$prefix/$TAVREL_BINDIR/tavrel" --version)
[ "$version" = "Tavrel - version 0.95" ] || fail "installed tavrel --version says '$version'"

# what the installed program writes, to compare the library programs with
cd "$work" || exit 1
run "$prefix/$TAVREL_BINDIR/tavrel" -e -b expected_c.stl "$data/cube.stl"
run "$prefix/$TAVREL_BINDIR/tavrel" -a expected_cxx.stl "$data/cube_damaged.stl"
c_line="facets 12, all edges connected 12, volume 1.000000"
cxx_line=$c_line

# check_program KIND NAME PROGRAM: runs a program built from use_tavrel.c (KIND c) or use_tavrel.cpp
check_program() {
  local kind=$1 name=$2 program=$3 input expected line out=$work/$2.stl got
  if [ "$kind" = c ]; then
    input=$data/cube.stl expected=expected_c.stl line=$c_line
  else
    input=$data/cube_damaged.stl expected=expected_cxx.stl line=$cxx_line
  fi
  got=$(LD_LIBRARY_PATH=$libdir "$program" "$input" "$out" 2>&1) || { fail "$name failed: $got"; return; }
  [ "$got" = "$line" ] || fail "$name printed '$got', expected '$line'"
  cmp -s "$out" "$expected" || fail "$name wrote a file that differs from the one tavrel writes"
}

# needs_shared NAME PROGRAM: the program loads the library by its SONAME
needs_shared() {
  readelf -d "$2" | grep -q 'NEEDED.*\[libtavrel\.so\.0\]' || fail "$1 is not linked to libtavrel.so.0"
}

# the flags given, less each -lNAME with no libNAME.a in the -L directories given or the compiler's
without_static_archive() {
  local flag directories=() kept=() name found d
  for flag in "$@"; do [[ $flag == -L* ]] && directories+=("${flag#-L}"); done
  for flag in "$@"; do
    if [[ $flag == -l* ]]; then
      name=lib${flag#-l}.a
      found=$("$CC" -print-file-name="$name")
      for d in "${directories[@]}"; do [ -f "$d/$name" ] && found=$d/$name; done
      [ "$found" = "$name" ] && continue
    fi
    kept+=("$flag")
  done
  echo "${kept[*]}"
}

# pkg-config
if command -v pkg-config >/dev/null 2>&1; then
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  [ "$(pkg-config --modversion tavrel)" = 0.95 ] || fail "pkg-config --modversion tavrel is not 0.95"
  read -ra cflags <<<"$(pkg-config --cflags tavrel)"
  read -ra libs <<<"$(pkg-config --libs tavrel)"
  read -ra static_libs <<<"$(pkg-config --static --libs tavrel)"
  if run "$CC" "${cflags[@]}" "$here/use_tavrel.c" -o pc_c_shared "${libs[@]}"; then
    needs_shared pc_c_shared pc_c_shared
    check_program c pc_c_shared ./pc_c_shared
  fi
  if run "$CXX" -std=c++17 "${cflags[@]}" "$here/use_tavrel.cpp" -o pc_cxx_shared "${libs[@]}"; then
    needs_shared pc_cxx_shared pc_cxx_shared
    check_program cxx pc_cxx_shared ./pc_cxx_shared
  fi
  # a static C program shows that the private libraries of the .pc file are complete: fully
  # static, or, where some come without a static archive (Debian's libzip and lib3mf, of the 3MF
  # files, whose reader every opening may call), with libtavrel.a its one archive
  read -ra archived <<<"$(without_static_archive "${static_libs[@]}")"
  static_flags=(-static "${static_libs[@]}")
  if [ "${archived[*]}" != "${static_libs[*]}" ]; then
    static_flags=()
    for flag in "${static_libs[@]}"; do
      [ "$flag" = -ltavrel ] && static_flags+=(-Wl,-Bstatic -ltavrel -Wl,-Bdynamic) || static_flags+=("$flag")
    done
  fi
  if run "$CC" "${cflags[@]}" "$here/use_tavrel.c" -o pc_c_static "${static_flags[@]}"; then
    readelf -d pc_c_static | grep -q 'NEEDED.*libtavrel' && fail "pc_c_static loads libtavrel dynamically"
    check_program c pc_c_static ./pc_c_static
  fi
else
  echo "SKIP: pkg-config is not installed (tests/interop/install-tools.sh installs it); its part is not run"
  skipped=1
fi

# find_package
if run "$CMAKE" -S "$here/consumer" -B consumer -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" &&
  run "$CMAKE" --build consumer -j 4; then
  for p in c_shared cxx_shared c_static cxx_static; do
    case $p in *shared) needs_shared "$p" "consumer/$p" ;; esac
    check_program "${p%%_*}" "$p" "consumer/$p"
  done
  readelf -d consumer/c_static | grep -q 'NEEDED.*libtavrel' && fail "c_static loads libtavrel dynamically"
fi

# find_package from a project of the C language alone, which CMake links with the C compiler and
# without a C++ runtime of its own: the static target must bring that runtime
if run "$CMAKE" -S "$here/consumer_c" -B consumer_c -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$CC" &&
  run "$CMAKE" --build consumer_c -j 4; then
  needs_shared c_only_shared consumer_c/c_only_shared
  check_program c c_only_shared consumer_c/c_only_shared
  check_program c c_only_static consumer_c/c_only_static
  readelf -d consumer_c/c_only_static | grep -q 'NEEDED.*libtavrel' && fail "c_only_static loads libtavrel dynamically"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s) with the installed files"
  exit 1
fi
[ "$skipped" -eq 0 ] || exit 77
echo "installed files complete; C and C++ programs built through pkg-config and find_package agree with tavrel"
