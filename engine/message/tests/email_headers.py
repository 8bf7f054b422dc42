"""Test helper: what Python's email package reads from the headers of sample messages.

email_headers.py FILE... - for each file one block of lines, each "KIND<TAB>KEY<TAB>HEX", the
value as the hex of its bytes:
  file    -   the file's path
  header  NAME  the raw value of the first header called NAME, line ends removed (unfolded)
  address NAME  the addresses of that header, one line each (only those with "@")
  part    N     the payload of top-level part N of a multipart message as it stands (Python
                reads with universal newlines: every line end is LF)
  file-name N   the Content-Disposition file name of top-level part N, encoded words decoded
  parts   -   the number of top-level parts ("-" when the message is not multipart; a
              message/rfc822 body is no multipart here)
"""
import email
import email.header
import email.policy
import email.utils
import re
import sys


def raw(value):
    return value.encode("ascii", "surrogateescape") if isinstance(value, str) else bytes(value)


def emit(kind, key, value):
    print(f"{kind}\t{key}\t{raw(value).hex()}")


def main(paths):
    for path in paths:
        with open(path, "rb") as handle:
            message = email.message_from_binary_file(handle, policy=email.policy.compat32)
        emit("file", "-", path)
        seen = set()
        for name, value in message.raw_items():
            if name.lower() in seen:
                continue
            seen.add(name.lower())
            unfolded = re.sub(r"[\r\n]", "", value)
            emit("header", name, unfolded)
            if name.lower() in ("from", "to", "cc", "bcc"):
                for _, address in email.utils.getaddresses([unfolded]):
                    if "@" in address:
                        emit("address", name, address)
        if message.get_content_maintype() == "multipart" and message.is_multipart():
            parts = message.get_payload()
            emit("parts", "-", str(len(parts)))
            for n, part in enumerate(parts):
                # A part that says it is multipart but holds none keeps Python's own repair.
                if not part.is_multipart() and part.get_content_maintype() != "multipart":
                    emit("part", str(n), part.get_payload())
                name = part.get_param("filename", None, "content-disposition")
                if name is None:
                    continue
                name = email.utils.collapse_rfc2231_value(name)
                if "=?" in name:
                    name = str(email.header.make_header(email.header.decode_header(name)))
                emit("file-name", str(n), name.encode("utf-8", "surrogateescape"))
        else:
            emit("parts", "-", "-")


if __name__ == "__main__":
    main(sys.argv[1:])
