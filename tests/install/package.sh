#!/usr/bin/env bash
# Builds the Debian package of a build directory with cpack and checks its fields and contents: the
# libraries in Debian's multiarch directory, whatever prefix the build was configured with, and a C-only
# CMake project and pkg-config finding them in the unpacked tree.
# usage: package.sh BUILD_DIR; the environment gives CPACK, CMAKE, CC and TAVREL_MULTIARCH (the
# library architecture CMake found, used where dpkg-architecture is missing).
set -u
build=$1
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../data

if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "SKIP: dpkg-deb is not installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! "$CPACK" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/log" 2>&1; then
  cat "$work/log"
  echo "FAIL: cpack -G DEB failed"
  exit 1
fi
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made no single .deb"; exit 1; }
deb=${debs[0]}

info=$(dpkg-deb -f "$deb")
field() { sed -n "s/^$1: //p" <<<"$info"; }
[ "$(field Package)" = tavrel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 0.95 ] || fail "Version is '$(field Version)'"
[ "$(field Maintainer)" = "the Tavrel developers" ] || fail "Maintainer is '$(field Maintainer)'"
[ -n "$(field Architecture)" ] || fail "no Architecture"
for dep in libc6 libstdc++6; do
  grep -q "$dep" <<<"$(field Depends)" || fail "Depends lacks $dep: '$(field Depends)'"
done
grep -q 'Licence: MIT' <<<"$info" || fail "the description does not name the MIT licence"
# the completion needs bash-completion to be loaded
[ "$(field Recommends)" = bash-completion ] || fail "Recommends is '$(field Recommends)', not bash-completion"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null) || multiarch=${TAVREL_MULTIARCH:-}
[ -n "$multiarch" ] || { echo "FAIL: no multiarch directory known (dpkg-architecture and TAVREL_MULTIARCH)"; exit 1; }
lib="\./usr/lib/${multiarch//./\\.}"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for pattern in '^\./usr/bin/tavrel$' "^$lib/libtavrel\\.a\$" "^$lib/libtavrel\\.so\\.0\\.95\$" \
  "^$lib/libtavrel\\.so\\.0\$" "^$lib/libtavrel\\.so\$" '^\./usr/include/tavrel/stl\.h$' \
  "^$lib/cmake/Tavrel/TavrelConfig\\.cmake\$" "^$lib/cmake/Tavrel/TavrelTargets\\.cmake\$" \
  "^$lib/pkgconfig/tavrel\\.pc\$" '^\./usr/share/man/man1/tavrel\.1' \
  '^\./usr/share/bash-completion/completions/tavrel$' '^\./usr/share/doc/tavrel/copyright$'; do
  grep -qE "$pattern" <<<"$contents" || fail "the package lacks $pattern"
done
# and nothing of the library outside the multiarch directory
elsewhere=$(grep -E 'libtavrel|/cmake/Tavrel/|/pkgconfig/' <<<"$contents" | grep -vE "^$lib/")
[ -z "$elsewhere" ] || fail "library files outside /usr/lib/$multiarch:"$'\n'"$elsewhere"
grep -q 'MIT' <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/tavrel/copyright) ||
  fail "the copyright file does not hold the MIT licence"

# the unpacked program runs, and the .pc file points into the tree it was unpacked to
dpkg-deb -x "$deb" "$work/root"
version=$("$work/root/usr/bin/tavrel" --version)
[ "$version" = "Tavrel - version 0.95" ] || fail "packaged tavrel --version says '$version'"
if command -v pkg-config >/dev/null 2>&1; then
  pc=$(find "$work/root" -name tavrel.pc)
  cflags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags tavrel)
  cflags=${cflags%% }
  [ -f "${cflags#-I}/tavrel/stl.h" ] || fail "pkg-config --cflags gives '$cflags', which holds no tavrel/stl.h"
  libs_only_L=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --libs-only-L tavrel)
  libs_only_L=${libs_only_L%% }
  [ -f "${libs_only_L#-L}/libtavrel.so.0" ] || fail "pkg-config --libs-only-L gives '$libs_only_L', which holds no libtavrel.so.0"
fi

# a C-only CMake project finds the package's libraries and links the static one
if [ -n "${CMAKE:-}" ] && [ -n "${CC:-}" ]; then
  if "$CMAKE" -S "$here/consumer_c" -B "$work/consumer_c" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/root/usr" -DCMAKE_C_COMPILER="$CC" >"$work/log" 2>&1 &&
    "$CMAKE" --build "$work/consumer_c" >>"$work/log" 2>&1; then
    found=$(sed -n 's/^Tavrel_DIR:PATH=//p' "$work/consumer_c/CMakeCache.txt")
    [ "$found" = "$work/root/usr/lib/$multiarch/cmake/Tavrel" ] || fail "find_package(Tavrel) found '$found'"
    got=$("$work/consumer_c/c_only_static" "$data/cube.stl" "$work/out.stl" 2>&1) || fail "c_only_static failed: $got"
    [ "$got" = "facets 12, all edges connected 12, volume 1.000000" ] || fail "c_only_static printed '$got'"
  else
    cat "$work/log"
    fail "a C-only CMake project does not build against the unpacked package"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s) with $(basename "$deb")"
  exit 1
fi
echo "$(basename "$deb"): fields and contents as expected"
