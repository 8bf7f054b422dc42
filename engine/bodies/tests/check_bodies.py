"""Test helper: compares a message before and after the engine's body pass, as Python's email
package reads them.

check_bodies.py ORIGINAL NEW MARKER [--all]
  Every leaf part of ORIGINAL must stand in NEW in the same order with the same media type
  (parts whose file name starts with "qe4bf5401" are the engine's pictures and are left out on
  both sides). A text body (text/plain, text/html, text/enriched, not an attachment) of NEW must decode
  in its declared charset without error; it carries MARKER at most once, and when it does not,
  its decoded bytes are the original's. With --all every text body must carry MARKER. Any other
  part's decoded bytes are the original's. Prints one line per problem; exit status 1 if any.
"""
import email
import email.policy
import sys

PREFIX = "qe4bf5401"
BODIES = ("text/plain", "text/html", "text/enriched")


def leaves(message):
    out = []
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename() or part.get_param("name") or ""
        if str(name).lower().startswith(PREFIX):
            continue
        out.append(part)
    return out


def is_body(part):
    disposition = (part.get("Content-Disposition") or "").lower()
    return part.get_content_type() in BODIES and "attachment" not in disposition \
        and "filename" not in disposition


def main(original_path, new_path, marker, expect_all):
    with open(original_path, "rb") as handle:
        original = email.message_from_binary_file(handle, policy=email.policy.compat32)
    with open(new_path, "rb") as handle:
        new = email.message_from_binary_file(handle, policy=email.policy.compat32)
    problems = []
    before, after = leaves(original), leaves(new)
    if len(before) != len(after):
        problems.append("part count %d became %d" % (len(before), len(after)))
    for n, (old, part) in enumerate(zip(before, after)):
        if old.get_content_type() != part.get_content_type():
            problems.append("part %d: %s became %s" % (n, old.get_content_type(), part.get_content_type()))
            continue
        old_bytes = old.get_payload(decode=True) or b""
        new_bytes = part.get_payload(decode=True) or b""
        if not is_body(part):
            if old_bytes != new_bytes:
                problems.append("part %d (%s): content changed" % (n, part.get_content_type()))
            continue
        charset = part.get_content_charset() or "us-ascii"
        try:
            text = new_bytes.decode(charset)
        except (UnicodeDecodeError, LookupError) as error:
            if old_bytes != new_bytes:
                problems.append("part %d: does not decode as %s: %s" % (n, charset, error))
            continue
        count = text.count(marker)
        if count > 1:
            problems.append("part %d: marker %d times" % (n, count))
        if count == 0 and old_bytes != new_bytes:
            problems.append("part %d: changed without the marker" % n)
        if count == 0 and expect_all:
            problems.append("part %d (%s, %s): no marker" % (n, part.get_content_type(), charset))
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], "--all" in sys.argv[4:]))
