#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent: only missing packages are installed, and they are named first.
# Runs as root, or through sudo otherwise; never asks a question.
set -eu

PACKAGES="build-essential cmake pkg-config
libsqlite3-dev libcurl4-openssl-dev libssl-dev libmicrohttpd-dev libboost-json1.81-dev
zlib1g-dev libgtest-dev libgmock-dev sqlite3 curl fonts-font-awesome
libgtk-3-dev libwebkit2gtk-4.1-dev
libpq-dev postgresql nginx"
# The second last line builds the two window libraries beside the executable (the
# application's own window and the small controller window); the engine
# itself never links them. The last: zavora-cloud's PostgreSQL store, the
# throwaway clusters its tests start (initdb, pg_ctl) and the nginx in front
# of its instances there.

# Extra groups, asked for by name: "bench" adds the load generator.
for group in "$@"; do
    case "$group" in
        # nginx serves the same files beside the engine in bench_answers.
        bench) PACKAGES="$PACKAGES wrk nginx" ;;
        # The desktop's own tools that the engine calls: opening pages,
        # notices, printing, the folder dialog. Without them those actions
        # answer as failed or cancelled.
        desktop)
            PACKAGES="$PACKAGES xdg-utils libnotify-bin cups-client zenity"
            # What the application's window needs to draw and to play
            # stations: GL drivers, the decoders and the sound outputs of
            # the web view's media framework.
            PACKAGES="$PACKAGES libgl1-mesa-dri gstreamer1.0-gl gstreamer1.0-libav gstreamer1.0-pulseaudio gstreamer1.0-alsa"
            ;;
        # The window tests: a virtual display with a small window manager,
        # tools that close, click and photograph windows, software GL.
        window) PACKAGES="$PACKAGES xvfb xauth openbox wmctrl xdotool imagemagick libgl1-mesa-dri" ;;
        # Chromium for the browser tests; node-xmldom is the XML parser the
        # Node tests of the web application's feed parser use.
        browser)
            # A real stream server and a tone source for the relay's test.
            PACKAGES="$PACKAGES chromium node-xmldom icecast2 ffmpeg"
            # Node.js may come from elsewhere with its own npm; only a missing
            # one is taken from Debian.
            command -v node >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs"
            command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"
            ;;
        # The cloud package's test: nginx terminating TLS in front of the
        # service, with a certificate openssl makes.
        proxy) PACKAGES="$PACKAGES nginx openssl" ;;
        # `make package`: Debian's package checker (dpkg-deb and
        # dpkg-shlibdeps come with build-essential's dpkg-dev).
        package) PACKAGES="$PACKAGES dpkg-dev lintian" ;;
        # The Windows cross-build (`make windows`), its tests under Wine and
        # its installer. libmicrohttpd and SQLite are built from Debian's
        # source packages (scripts/windows/build-libraries.sh): apt needs a
        # deb-src entry for them, and tclsh to make the SQLite amalgamation.
        # Wine's crypto and TLS load libgnutls30.
        windows)
            PACKAGES="$PACKAGES g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 libgnutls30 nsis tcl8.6 dpkg-dev xvfb xauth imagemagick"
            WANT_DEB_SRC=1
            ;;
        *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
    esac
done

# The source entries mirror the binary ones of Debian's own sources file.
deb_src_file=/etc/apt/sources.list.d/zavora-radio-deb-src.sources
add_deb_src=""
if [ "${WANT_DEB_SRC:-}" = 1 ] && [ ! -f "$deb_src_file" ] && [ ! -f /etc/apt/sources.list.d/zavora-radio-deb-src.list ] &&
   ! grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    add_deb_src=1
fi

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

[ -z "$missing" ] && [ -z "$add_deb_src" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo -n"
fi
export DEBIAN_FRONTEND=noninteractive
if [ -n "$add_deb_src" ]; then
    echo "install-deps: adding Debian's source entries"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -n 's/^Types:.*/Types: deb-src/; p' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$deb_src_file" >/dev/null
    else
        # A system with the one-line format: each "deb" line as "deb-src".
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/zavora-radio-deb-src.list >/dev/null
    fi
    $SUDO apt-get update -qq
    [ -z "$missing" ] && exit 0
fi
echo "install-deps: installing:$missing"
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null
