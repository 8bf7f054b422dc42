"""mime_parts.py MESSAGE DIR - Python's email package takes a message apart: each leaf part's
decoded payload goes to DIR, a text part as "body.<subtype>" and an attachment under its file
name; one line per part "<content type>\t<file name>" is printed. Exits non-zero when a part
cannot be decoded."""
import email
import email.policy
import os
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
if message.defects:
    sys.exit("defects: %r" % message.defects)
for part in message.walk():
    if part.is_multipart():
        continue
    name = part.get_filename()
    payload = part.get_payload(decode=True)
    if payload is None:
        sys.exit("no payload in %s" % part.get_content_type())
    target = name if name else "body." + part.get_content_subtype()
    with open(os.path.join(sys.argv[2], target), "wb") as out:
        out.write(payload)
    print("%s\t%s" % (part.get_content_type(), name or ""))
