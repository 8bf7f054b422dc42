#!/usr/bin/env bash
# decompressrtf.sh BINARY_DIR FILE... - decompress each FILE with the npm package
# @kenjiuno/decompressrtf into FILE.out. The package is installed once under
# BINARY_DIR/npm/decompressrtf (never in the source tree); a missing node or npm fails.
set -euo pipefail
dir="$1/npm/decompressrtf"
shift
mkdir -p "$dir"
{
  flock 9
  if [ ! -f "$dir/node_modules/@kenjiuno/decompressrtf/lib/index.js" ]; then
    npm install --prefix "$dir" --no-audit --no-fund --no-save --silent \
      @kenjiuno/decompressrtf@0.1.4 >&2
  fi
} 9>"$dir.lock"
node -e '
const fs = require("fs");
const { decompressRTF } = require(process.argv[1] + "/node_modules/@kenjiuno/decompressrtf");
for (const file of process.argv.slice(2)) {
  fs.writeFileSync(file + ".out", Buffer.from(decompressRTF([...fs.readFileSync(file)])));
}' "$dir" "$@"
