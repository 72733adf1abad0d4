#!/usr/bin/env bash
# Installs, from Debian, the tools the install and interoperability tests use: pkg-config for the
# installed-library test, the readers and writers of the formats tavrel handles, and what the Python
# package needs to build and be tested. A package that fails to install is reported and the others
# still go in; the tests of a missing tool are skipped.
set -u

packages=(
  pkgconf          # pkg-config for the installed-library test
  groff-base       # man page rendering check
  python3-stl      # numpy-stl: binary and ascii stl
  assimp-utils     # assimp command-line tool: stl read and export
  python3-open3d   # off reader
  python3-ezdxf    # dxf reader
  libcoin-dev      # vrml 1.0 reader (a small c++ program is built against it)
  openscad         # stl exporter
  libzip-dev       # 3mf writer: zip container (build)
  lib3mf-dev       # 3mf reader: read-back checks (build)
  meshlab          # ply reader (meshlabserver)
  xvfb             # the virtual X server meshlabserver needs (xvfb-run)
  xauth            # xvfb-run's authority file
  python3-dev      # python package: the interpreter's headers
  pybind11-dev     # python package: the bindings
  python3-numpy    # python package: the arrays
  python3-pytest   # python package: its tests
  python3-distributed  # batch repair: the cluster
  python3-setuptools   # python package: pip install from the sources
  python3-pip          # python package: pip install from the sources
)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo -n)
else
  echo "install-tools: not root and no sudo; leaving the system as it is" >&2
  exit 0
fi

# the packages of the list that are not installed yet
missing_packages() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
apt_get=("${sudo[@]}" apt-get -qq -o Dpkg::Use-Pty=0 -o APT::Install-Recommends=false)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

"${apt_get[@]}" update >"$log" 2>&1 || { echo "install-tools: apt-get update failed:" >&2; tail -5 "$log" >&2; }

# all at once is fastest; if that fails, one at a time so one bad package does not block the rest
if ! "${apt_get[@]}" install -y "${missing[@]}" >"$log" 2>&1; then
  for p in "${missing[@]}"; do
    "${apt_get[@]}" install -y "$p" >"$log" 2>&1 || { echo "install-tools: could not install $p:" >&2; tail -3 "$log" >&2; }
  done
fi
mapfile -t still_missing < <(missing_packages)
echo "install-tools: installed $((${#missing[@]} - ${#still_missing[@]})) of ${#missing[@]} package(s)${still_missing:+; missing: ${still_missing[*]}}"
exit 0
