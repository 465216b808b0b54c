#!/bin/sh
# Runs every benchmark program of the build and prints its figures.
set -eu
build=${1:-build}
for program in "$build"/bench/bench_*; do
    [ -x "$program" ] || continue
    echo "== $(basename "$program")"
    "$program"
done
# The first screen in a fresh Chromium (Node and the browser tests' packages).
if command -v node >/dev/null 2>&1 && [ -x scripts/prepare-browser-tests.sh ]; then
    echo "== first_screen.mjs"
    scripts/prepare-browser-tests.sh && node bench/first_screen.mjs "$build/app"
fi
