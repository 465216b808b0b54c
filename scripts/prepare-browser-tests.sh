#!/bin/sh
# Installs the browser tests' Node packages (playwright-core, pinned by
# tests/browser/package-lock.json). No browser is downloaded: the tests drive
# Debian's Chromium. Needs no standard input; safe to run again.
set -eu
cd "$(dirname "$0")/../tests/browser"

if ! command -v npm >/dev/null 2>&1; then
    echo "prepare-browser-tests: npm is missing (sh scripts/install-deps.sh browser installs it)" >&2
    exit 1
fi

# Up to date already: the installed lock matches the committed one.
if [ -f node_modules/.package-lock.json ] && [ -d node_modules/playwright-core ] \
    && cmp -s package-lock.json node_modules/.zavora-lock 2>/dev/null; then
    exit 0
fi

PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error </dev/null
cp package-lock.json node_modules/.zavora-lock
