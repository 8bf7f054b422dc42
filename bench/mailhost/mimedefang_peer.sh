#!/bin/sh
# mimedefang_peer.sh - MIMEDefang appending the benchmark's disclaimer (the same plain-text and
# HTML bottom text the engine's default configuration adds, through MIMEDefang's
# append_text_boilerplate and append_html_boilerplate): a peer of drelm-milter in the mail host
# benchmark. Runs the multiplexor (embedded Perl, one worker per session the benchmark opens)
# and the mimedefang milter in the foreground, in a folder beside SOCKET, as user defang; a
# SIGTERM stops both, and the script ends once they ended.
# Usage: mimedefang_peer.sh SOCKET (in Postfix's form, unix:/tmp/x/milter.sock); needs root and
# the mimedefang package.
set -eu

socket=${1#unix:}
dir=$(dirname "$socket")/mimedefang
mkdir -p "$dir"
# The spool (a folder a message, written and read by the milter and the Perl workers) on a RAM
# disk where there is one, as MIMEDefang is set up for speed; otherwise beside the rest.
if [ -d /dev/shm ] && spool=$(mktemp -d /dev/shm/mimedefang-peer.XXXXXX); then
  ln -s "$spool" "$dir/spool"
else
  spool="$dir/spool"
  mkdir -p "$spool"
fi

# The texts as agent_standin_setup.cpp writes them.
text='This e-mail and any attachment are confidential. If you are not the intended recipient, please tell the sender and delete it.'
cat >"$dir/filter" <<EOF
\$AdminAddress = 'postmaster@localhost';
\$DaemonAddress = 'mimedefang@localhost';
detect_and_load_perl_modules();
sub filter_end {
    my(\$entity) = @_;
    append_text_boilerplate(\$entity, '$text', 0);
    append_html_boilerplate(\$entity, '<p style="font-size:small">$text</p>', 0);
}
1;
EOF
chown -R defang:defang "$dir" "$spool"

mimedefang-multiplexor -D -U defang -E -m 16 -x 16 -r 100000 -q 64 -z "$spool" \
  -s "$dir/multiplexor.sock" -F "$dir/filter" &
multiplexor=$!
milter=
stop() {
  kill $milter "$multiplexor" 2>/dev/null || true
  wait
  [ "$spool" = "$dir/spool" ] || rm -rf "$spool"
  exit "$1"
}
trap "stop 0" TERM INT

# The milter connects to the multiplexor's socket on its first message; it must exist first.
while [ ! -S "$dir/multiplexor.sock" ]; do
  kill -0 "$multiplexor" 2>/dev/null || stop 1
  sleep 0.05
done
# The milter, as defang, listens in its own folder, on a socket only its user may use; once it
# is there, it is opened to Postfix's smtpd and SOCKET leads to it.
mimedefang -D -U defang -X -q -z "$spool" -m "$dir/multiplexor.sock" -p "unix:$dir/milter.sock" &
milter=$!
while [ ! -S "$dir/milter.sock" ]; do
  kill -0 "$milter" 2>/dev/null || stop 1
  sleep 0.05
done
chmod 666 "$dir/milter.sock"
ln -sf "$dir/milter.sock" "$socket"
wait
