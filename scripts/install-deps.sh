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
        *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

[ -z "$missing" ] && exit 0

echo "install-deps: installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo -n"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null
