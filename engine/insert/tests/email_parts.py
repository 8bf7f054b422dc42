"""Test helper: the text parts of sample messages, and where marked disclaimers sit in HTML.

extract DATA_DIR OUT_DIR  - write every text/plain and text/html part of DATA_DIR/msg_*.txt,
                            decoded to UTF-8, as OUT_DIR/<message>-<n>.<plain|html>
ancestors FILE            - parse the HTML file and print, for each element whose id starts
                            with "kesttag", the names of its open ancestors joined by "/"
"""
import email
import email.policy
import glob
import html.parser
import os
import sys

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
        "source", "track", "wbr"}


def extract(data_dir, out_dir):
    for path in sorted(glob.glob(os.path.join(data_dir, "msg_*.txt"))):
        with open(path, "rb") as handle:
            message = email.message_from_binary_file(handle, policy=email.policy.compat32)
        base = os.path.splitext(os.path.basename(path))[0]
        for n, part in enumerate(message.walk()):
            if part.get_content_maintype() != "text" or part.get_content_subtype() not in ("plain", "html"):
                continue
            payload = part.get_payload(decode=True)
            if not payload:
                continue
            charset = part.get_content_charset() or "us-ascii"
            try:
                text = payload.decode(charset, errors="replace")
            except LookupError:
                text = payload.decode("latin-1")
            name = "%s-%d.%s" % (base, n, part.get_content_subtype())
            with open(os.path.join(out_dir, name), "w", encoding="utf-8", newline="") as out:
                out.write(text)


class Ancestors(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []

    def handle_starttag(self, tag, attrs):
        if tag == "div" and (dict(attrs).get("id") or "").startswith("kesttag"):
            print("/".join(self.stack))
        if tag not in VOID:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        if tag in self.stack:
            while self.stack.pop() != tag:
                pass


def ancestors(path):
    parser = Ancestors()
    with open(path, encoding="utf-8") as handle:
        parser.feed(handle.read())
    parser.close()


if __name__ == "__main__":
    if sys.argv[1] == "extract":
        extract(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "ancestors":
        ancestors(sys.argv[2])
    else:
        sys.exit("unknown mode")
