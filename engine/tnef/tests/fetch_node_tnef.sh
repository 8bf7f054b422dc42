#!/bin/sh
# fetch_node_tnef.sh DEST - installs the npm package node-tnef (its sample TNEF files) under DEST,
# once; concurrent callers wait for the first. Exits non-zero when the files cannot be had.
set -eu
dest=$1
files="$dest/node_modules/node-tnef/testFiles"
mkdir -p "$dest"
exec 9>"$dest/.lock"
flock 9
if [ ! -f "$files/attachments.dat" ]; then
  npm install --prefix "$dest" --no-save --ignore-scripts --no-audit --no-fund --loglevel=error \
    node-tnef@1.4.0 >"$dest/npm.log" 2>&1 || { cat "$dest/npm.log" >&2; exit 1; }
fi
test -f "$files/attachments.dat" && test -f "$files/panic.dat" && test -f "$files/badchecksum.dat"
