#!/bin/sh
# Builds the C libraries the Windows engine links, for x86_64-w64-mingw32,
# from Debian's own source packages: libmicrohttpd (a static library) and
# the SQLite amalgamation (sqlite3.c and sqlite3.h, compiled by CMake).
# zlib comes built in Debian's libz-mingw-w64-dev.
#
# The results are kept under the user's cache folder, one folder per Debian
# source version, so only a new version in the archive rebuilds them:
#   $XDG_CACHE_HOME/zavora-radio/windows/libmicrohttpd-<version>/{include,lib}
#   $XDG_CACHE_HOME/zavora-radio/windows/sqlite3-<version>/{sqlite3.c,sqlite3.h}
# Prints the two folders as shell assignments (MHD_DIR=..., SQLITE_DIR=...)
# on its last two lines. The sources come through `apt-get source`, for which
# scripts/install-deps.sh adds a deb-src entry.
set -eu

cache="${XDG_CACHE_HOME:-$HOME/.cache}/zavora-radio/windows"
host=x86_64-w64-mingw32
jobs="${JOBS:-2}"
mkdir -p "$cache"

# The version apt-get source would fetch: the candidate's source version.
source_version() {
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2; exit }'
}

fetch_source() {  # package work-folder
    rm -rf "$2"
    mkdir -p "$2"
    (cd "$2" && apt-get source -qq "$1" >/dev/null 2>&1) || {
        echo "build-libraries: apt-get source $1 failed (is a deb-src entry present? see scripts/install-deps.sh windows)" >&2
        exit 1
    }
    find "$2" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

mhd_version=$(source_version libmicrohttpd)
sqlite_version=$(source_version sqlite3)
[ -n "$mhd_version" ] && [ -n "$sqlite_version" ] || {
    echo "build-libraries: no source packages known to apt (run scripts/install-deps.sh windows)" >&2
    exit 1
}

mhd_dir="$cache/libmicrohttpd-$mhd_version"
if [ ! -f "$mhd_dir/lib/libmicrohttpd.a" ]; then
    echo "build-libraries: building libmicrohttpd $mhd_version for $host" >&2
    work="$cache/work-libmicrohttpd"
    src=$(fetch_source libmicrohttpd "$work")
    rm -rf "$mhd_dir.tmp"
    # No TLS (the engine serves plain HTTP on the machine and the LAN), no
    # documentation, examples or tests.
    (cd "$src" && ./configure -q --host=$host --prefix="$mhd_dir.tmp" \
        --enable-static --disable-shared --disable-https --without-gnutls \
        --disable-doc --disable-examples --disable-curl --disable-dauth \
        CC=$host-gcc-posix >/dev/null &&
     make -s -j "$jobs" -C src/microhttpd >/dev/null &&
     make -s -C src/microhttpd install >/dev/null &&
     make -s -C src/include install >/dev/null)
    rm -rf "$mhd_dir"
    mv "$mhd_dir.tmp" "$mhd_dir"
    rm -rf "$work"
fi

sqlite_dir="$cache/sqlite3-$sqlite_version"
if [ ! -f "$sqlite_dir/sqlite3.c" ]; then
    echo "build-libraries: making the SQLite $sqlite_version amalgamation" >&2
    work="$cache/work-sqlite3"
    src=$(fetch_source sqlite3 "$work")
    rm -rf "$sqlite_dir.tmp"
    mkdir -p "$sqlite_dir.tmp"
    (cd "$src" && ./configure -q --disable-tcl TCLSH_CMD=tclsh8.6 >/dev/null &&
     make -s sqlite3.c >/dev/null)
    cp "$src/sqlite3.c" "$src/sqlite3.h" "$sqlite_dir.tmp/"
    rm -rf "$sqlite_dir"
    mv "$sqlite_dir.tmp" "$sqlite_dir"
    rm -rf "$work"
fi

echo "MHD_DIR=$mhd_dir"
echo "SQLITE_DIR=$sqlite_dir"
