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
        # The registry files are written when the wineserver ends, so a
        # prefix is complete once they exist.
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            mkdir -p "$WINEPREFIX"
            wineboot -i </dev/null >/dev/null 2>&1 || true
            wineserver -w
        fi
        [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-prefix: $WINEPREFIX could not be made" >&2; exit 1; }
        # Its output goes nowhere: it outlives this script.
        wineserver -p </dev/null >/dev/null 2>&1
        ;;
    stop)
        wineserver -k 2>/dev/null || true
        ;;
    *) echo "wine-prefix: start or stop" >&2; exit 2 ;;
esac
