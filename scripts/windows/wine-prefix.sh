#!/bin/sh
# The Wine prefix of the tests, inside the build folder so that no test
# shares ~/.wine or another build's prefix:
#   wine-prefix.sh start PREFIX   makes it (once) and starts its wineserver,
#                                 kept running until "stop" so that each
#                                 engine starts without waiting for one
#   wine-prefix.sh stop PREFIX    ends the wineserver and every program of
#                                 the prefix
set -eu
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
# No Wine dialog or menu entry for the prefix's own set-up.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY
case "$action" in
    start)
        # Without Wine the tests that need it skip; there is nothing to make.
        if ! command -v wineboot >/dev/null 2>&1; then
            echo "wine-prefix: Wine is not installed (scripts/install-deps.sh windows); the Wine tests skip"
            exit 0
        fi
        # The registry files are written when the wineserver ends, so a
        # prefix is complete once they exist.
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            mkdir -p "$WINEPREFIX"
            wineboot -i </dev/null >/dev/null 2>&1 || true
            wineserver -w
        fi
        [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-prefix: $WINEPREFIX could not be made" >&2; exit 1; }
        # The server and Wine's own services (started with the first program)
        # outlive this script: their output goes nowhere, so that no test's
        # pipe is held open by them.
        wineserver -p </dev/null >/dev/null 2>&1 || true
        wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
        ;;
    stop)
        command -v wineserver >/dev/null 2>&1 || exit 0
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        ;;
    *) echo "wine-prefix: start or stop" >&2; exit 2 ;;
esac
