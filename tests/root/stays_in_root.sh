#!/bin/sh
# stays_in_root.sh PROGRAM [ARG...] - runs one test program with DRELM_ROOT unset, under strace,
# and fails when it (or any process it started) named a file of the machine's own installation:
# /var/lib/drelm, /run/drelm or /var/log/drelm. Every test makes its own root; a test that
# reaches these folders would read or change a live installation.
set -u
log=$(mktemp "${TMPDIR:-/tmp}/stays-in-root-XXXXXX") || exit 2
trap 'rm -f "$log"' EXIT
# Where a private mount namespace can be had, the machine's folders that exist are covered with
# empty ones for the run, so a test that does reach them cannot change the installation.
cover=""
for folder in /var/lib/drelm /run/drelm /var/log/drelm; do
  [ -d "$folder" ] && cover="$cover mount -t tmpfs drelm-test $folder &&"
done
if [ -n "$cover" ] && unshare -m true 2>/dev/null; then
  unshare -m sh -c "$cover exec \"\$0\" \"\$@\"" env -u DRELM_ROOT strace -f -qq -s 512 \
    -e trace=%file,connect,bind -e signal=none -o "$log" "$@" >"$log.out" 2>&1
else
  env -u DRELM_ROOT strace -f -qq -s 512 -e trace=%file,connect,bind -e signal=none -o "$log" "$@" >"$log.out" 2>&1
fi
rc=$?
# Only the paths are judged: a program slowed down by strace may miss a deadline of its own.
if [ $rc -ne 0 ]; then
  tail -n 20 "$log.out"
  echo "note: the test program ended with $rc under strace"
fi
rm -f "$log.out"
if grep -E '"(/var/lib/drelm|/run/drelm|/var/log/drelm)(/[^"]*)?"' "$log" | head -n 20 | grep .; then
  echo "the calls above reached the machine's own installation"
  exit 1
fi
exit 0
