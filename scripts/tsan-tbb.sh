#!/usr/bin/env bash
# Builds oneTBB with ThreadSanitizer into DIR (once; later calls reuse it) and
# prints the folder to pass as TBB_DIR. Used by scripts/sanitize.sh.
#   scripts/tsan-tbb.sh DIR
#
# Why: the distribution's libtbb is not instrumented, so ThreadSanitizer does
# not see the synchronisation inside TBB's scheduler. Every parallel loop then
# looks like a race (the partitioner's own state, and each task's result read
# by the caller after the loop), and those false reports hide the real ones.
#
# What: the source of exactly the libtbb-dev version installed here, from the
# same archive apt installed it from, fetched with apt-get source through an
# apt state of its own under DIR (the machine's apt setup is left alone). apt
# checks the archive's signature and the files' hashes; the tarballs are
# checked again against the .dsc's SHA-256 sums before they are unpacked with
# the distribution's patches. Needs apt-get, dpkg-source (dpkg-dev), cmake
# and the network; nothing else of the project downloads.
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$1"
dir="$(cd "$1" && pwd)"
jobs="${JOBS:-2}"

dev=libtbb-dev
version="$(dpkg-query -W -f='${Version}' "$dev" 2>/dev/null)" ||
  { echo "$dev is not installed: nothing to match an instrumented TBB to" >&2; exit 1; }
source_pkg="$(dpkg-query -W -f='${source:Package}' "$dev")"
root="$dir/$source_pkg-$version"
install="$root/install"
tbb_dir="$install/lib/cmake/TBB"

if [[ -f "$root/built" && -f "$tbb_dir/TBBConfig.cmake" ]]; then
  echo "$tbb_dir"
  exit 0
fi
rm -rf "$root"
mkdir -p "$root"
log="$root/build.log"
echo "Building $source_pkg $version with ThreadSanitizer in $root (log: $log)" >&2

# The archives the installed version came from, as source archives: the
# lines under the installed version ("***") in apt's policy, such as
#   500 <uri> bookworm/main amd64 Packages
apt_dir="$root/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt-cache policy "$dev" | awk -v v="$version" '
  $1 == "***" { mine = ($2 == v); next }
  NF == 2 && $2 ~ /^-?[0-9]+$/ { mine = ($1 == v); next }
  mine && $2 ~ /:\/\// && $3 ~ /\// {
    n = split($3, sc, "/"); comp = sc[n]; suite = substr($3, 1, length($3) - length(comp) - 1)
    print "deb-src " $2 " " suite " " comp
  }' | sort -u >"$apt_dir/sources.list"
if [[ ! -s "$apt_dir/sources.list" ]]; then
  echo "apt knows no archive that still serves $dev $version, so its source cannot be fetched;" \
       "upgrade $dev to a version the archive serves" >&2
  exit 1
fi
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root" -q)
apt-get "${apt_opts[@]}" update >>"$log" 2>&1 ||
  { echo "apt-get update of the source archives failed (see $log)" >&2; exit 1; }
mkdir -p "$root/download"
(cd "$root/download" && apt-get "${apt_opts[@]}" source --download-only "$source_pkg=$version") >>"$log" 2>&1 ||
  { echo "apt-get source $source_pkg=$version failed (see $log)" >&2; exit 1; }

dsc="$root/download/${source_pkg}_${version#*:}.dsc"
[[ -f "$dsc" ]] || { echo "no $dsc after apt-get source" >&2; exit 1; }
# The .dsc's Checksums-Sha256 field: " <sha256> <size> <file>" lines.
sums="$(awk '/^Checksums-Sha256:/ { on = 1; next } on && /^ / { print $1 "  " $3; next } { on = 0 }' "$dsc")"
[[ -n "$sums" ]] || { echo "$dsc has no SHA-256 sums" >&2; exit 1; }
(cd "$root/download" && sha256sum --check --strict <<<"$sums") >>"$log" 2>&1 ||
  { echo "a file of $source_pkg $version does not match the SHA-256 sum in $dsc (see $log)" >&2; exit 1; }
dpkg-source -x "$dsc" "$root/src" >>"$log" 2>&1 ||
  { echo "dpkg-source could not unpack $dsc (see $log)" >&2; exit 1; }

# Only libtbb itself: the project links TBB::tbb alone. No hwloc binding
# (the pool is sized by -j, not by the machine's layout), no tests, and no
# warnings-as-errors, which this compiler need not agree with.
cmake -S "$root/src" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$install" \
  -DCMAKE_INSTALL_LIBDIR=lib -DTBB_SANITIZE=thread -DTBB_TEST=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF \
  -DTBB_DISABLE_HWLOC_AUTOMATIC_SEARCH=ON -DTBB_EXAMPLES=OFF -DTBB4PY_BUILD=OFF >>"$log" 2>&1 &&
  cmake --build "$root/build" -j "$jobs" >>"$log" 2>&1 &&
  cmake --install "$root/build" >>"$log" 2>&1 ||
  { echo "building $source_pkg $version with ThreadSanitizer failed (see $log)" >&2; exit 1; }
[[ -f "$tbb_dir/TBBConfig.cmake" ]] || { echo "no TBBConfig.cmake under $install" >&2; exit 1; }
touch "$root/built"
echo "$tbb_dir"
