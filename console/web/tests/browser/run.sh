#!/usr/bin/env bash
# run.sh BINARY_DIR TEST_FILE - one browser test file under node's test runner. playwright-core
# and axe-core (the accessibility checker the tests run in the page) are installed once under
# BINARY_DIR/npm/playwright (never in the source tree; playwright drives Debian's headless
# Chromium, /usr/bin/chromium-headless-shell, nothing is downloaded for it). A missing node, npm
# or Chromium fails the test.
set -euo pipefail
dir="$1/npm/playwright"
mkdir -p "$dir"
{
  flock 9
  if [ ! -f "$dir/node_modules/playwright-core/package.json" ] || [ ! -f "$dir/node_modules/axe-core/axe.min.js" ]; then
    npm install --prefix "$dir" --no-audit --no-fund --no-save --silent playwright-core@1.66.0 axe-core@4.14.1 >&2
  fi
} 9>"$dir.lock"
[ -x /usr/bin/chromium ] || { echo "run.sh: /usr/bin/chromium is missing (Debian package chromium)" >&2; exit 1; }
[ -x /usr/bin/chromium-headless-shell ] ||
  { echo "run.sh: /usr/bin/chromium-headless-shell is missing (Debian package chromium-headless-shell)" >&2; exit 1; }
export DRELM_CHROMIUM=/usr/bin/chromium-headless-shell
export PLAYWRIGHT_CORE="$dir/node_modules/playwright-core"
export AXE_CORE="$dir/node_modules/axe-core/axe.min.js"
exec node --test --test-reporter=spec "$2"
