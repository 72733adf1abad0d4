#!/usr/bin/env bash
# Builds the Debian package of a build directory with cpack and checks its fields and contents.
# usage: package.sh BUILD_DIR; the environment gives CPACK.
set -u
build=$1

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

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for pattern in '^\./usr/bin/tavrel$' '^\./usr/lib/(.*/)?libtavrel\.a$' '^\./usr/lib/(.*/)?libtavrel\.so\.0\.95$' \
  '^\./usr/lib/(.*/)?libtavrel\.so\.0$' '^\./usr/include/tavrel/stl\.h$' '^\./usr/lib/(.*/)?cmake/Tavrel/TavrelConfig\.cmake$' \
  '^\./usr/lib/(.*/)?pkgconfig/tavrel\.pc$' '^\./usr/share/man/man1/tavrel\.1' \
  '^\./usr/share/bash-completion/completions/tavrel$' '^\./usr/share/doc/tavrel/copyright$'; do
  grep -qE "$pattern" <<<"$contents" || fail "the package lacks $pattern"
done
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
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s) with $(basename "$deb")"
  exit 1
fi
echo "$(basename "$deb"): fields and contents as expected"
