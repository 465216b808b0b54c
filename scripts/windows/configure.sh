#!/bin/sh
# Configures the Windows cross-build in FOLDER (default build-windows) with
# the libraries that build-libraries.sh made or found in the cache.
#   configure.sh [FOLDER] [BUILD_TYPE]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
folder=${1:-build-windows}
build_type=${2:-RelWithDebInfo}
folders=$(sh "$here/build-libraries.sh")
mhd_dir=$(printf '%s\n' "$folders" | sed -n 's/^MHD_DIR=//p')
sqlite_dir=$(printf '%s\n' "$folders" | sed -n 's/^SQLITE_DIR=//p')
cmake -S "$root/cmake/windows" -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE="$build_type" -DZAVORA_MHD_DIR="$mhd_dir" -DZAVORA_SQLITE_DIR="$sqlite_dir" >/dev/null
