"""Makes the test messages of the mail road and judges what came out, with Python's own email
package.

Usage:
  mail_road_check.py make KIND TOKEN OUT     writes the message KIND (CRLF line ends) to OUT,
                                             TOKEN in its X-Road-Token field
  mail_road_check.py parts SENT RECEIVED ADDED PHRASE
        every text part of RECEIVED decodes in the charset it declares; with ADDED 1 each text
        body carries PHRASE exactly once and says all it said before; every other part is byte
        for byte what it was in SENT; with ADDED 0 the parts are all unchanged
  mail_road_check.py same CAPTURED FILE      CAPTURED (what the MTA delivered) is FILE once the
                                             MTA's own trace fields are set aside
  mail_road_check.py corpus SENT RECEIVED ADDED PHRASE
        with ADDED 1 as parts, but only the parts the engine writes a disclaimer into count as
        text bodies (see disclaimer_bodies); with ADDED 0 RECEIVED is SENT byte for byte below
        the one trace field the MTA put on top, as Postfix passes it on (as_postfix_passes)
  mail_road_check.py charset RESULT TEXT CHARSET
        every text body of RESULT (made as kind charset-CHARSET) decodes in its declared charset
        and carries TEXT exactly once and the words it had before
  mail_road_check.py fault SENT RECEIVED PHRASE STAMPED KEPT [mta]
        RECEIVED has the leaf parts of SENT in order; those numbered in STAMPED (a comma list
        of leaf numbers from 0, "-" for none) decode in their declared charset, carry PHRASE
        exactly once and say all they said before, and together KEPT ("-" for nothing more:
        words a sender's text holds that Python's decoder may miss); every other leaf is,
        decoded, byte for byte (SHA-256) what it was, without PHRASE; every header field SENT
        had on top, but the content fields, arrives with the same value (with mta, as Postfix
        passes it on: cut at a NUL, which Postfix does with or without a milter)
  mail_road_check.py corpus ... [LEFT]
        as corpus above, LEFT (a comma list of numbers of the text bodies the engine finds, from
        0) naming bodies that arrive unchanged (their MIME structure is damaged)
Each check prints "ok" or the first fault found.
"""
import email
import email.policy
import hashlib
import random
import re
import sys
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

# A 1x1 GIF.
GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00"
       b"\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
# Words in windows-1252 that other charsets do not hold in the same bytes.
CP1252_TEXT = "Price \u20ac 12 \u2013 caf\u00e9 na\u00efve \u201cquoted\u201d"


def read(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.compat32)


def headers(message, token):
    message["From"] = "Anna <anna@example.com>"
    message["To"] = "Ben <ben@y.test>"
    message["Subject"] = "Road test " + token
    message["Date"] = "Sat, 12 Dec 2026 10:00:00 +0000"
    message["Message-ID"] = "<%s@example.com>" % token
    message["X-Road-Token"] = token
    return message


def make(kind, token):
    """The bytes of the message kind, LF line ends."""
    if kind == "plain":
        return headers(MIMEText("Hello Ben,\n\nthe figures are attached.\n\nAnna\n"),
                       token).as_bytes()
    if kind == "exempt-mailer":
        message = MIMEText("Hello Ben,\n\nthe newsletter.\n")
        message["X-Mailer"] = "Bulk Mailer 2.1"
        return headers(message, token).as_bytes()
    if kind == "html":
        return headers(MIMEText("<html><body><p>Hello Ben,</p><p>the figures.</p></body></html>",
                                "html"), token).as_bytes()
    if kind == "alternative-image":
        related = MIMEMultipart("related")
        alternative = MIMEMultipart("alternative")
        alternative.attach(MIMEText("Hello Ben,\n\nsee the logo.\n"))
        alternative.attach(MIMEText('<html><body><p>Hello Ben,</p><img src="cid:logo@x">'
                                    "</body></html>", "html"))
        related.attach(alternative)
        image = MIMEImage(GIF, "gif")
        image["Content-ID"] = "<logo@x>"
        image["Content-Disposition"] = "inline"
        related.attach(image)
        return headers(related, token).as_bytes()
    if kind == "attachment-5mb":
        mixed = MIMEMultipart("mixed")
        mixed.attach(MIMEText("Hello Ben,\n\nthe archive is attached.\n"))
        blob = MIMEApplication(random.Random(7).randbytes(5 * 1024 * 1024), "octet-stream")
        blob.add_header("Content-Disposition", "attachment", filename="figures.bin")
        mixed.attach(blob)
        return headers(mixed, token).as_bytes()
    if kind == "cp1252-no-charset":
        head = headers(email.message.Message(), token).as_bytes().rstrip(b"\n")
        return (head + b"\nMIME-Version: 1.0\nContent-Type: text/plain\n"
                b"Content-Transfer-Encoding: 8bit\n\n" +
                ("Hello Ben,\n\n" + CP1252_TEXT + "\n").encode("cp1252"))
    if kind == "nested-31":
        # Thirty-one multiparts inside each other around one text part.
        part = MIMEText("Hello Ben, deep inside.\n")
        for _ in range(31):
            outer = MIMEMultipart("mixed")
            outer.attach(part)
            outer.attach(MIMEText("a sibling\n"))
            part = outer
        return headers(part, token).as_bytes()
    if kind.startswith("charset-"):
        charset = kind[len("charset-"):]
        words = original_words(charset)
        return headers(MIMEText("Hello Ben,\n\n" + words + "\n", "plain", charset),
                       token).as_bytes()
    raise SystemExit("unknown kind " + kind)


def original_words(charset):
    """Words of the part that its charset holds."""
    if charset == "us-ascii":
        return "plain words only"
    if charset == "windows-1252":
        return CP1252_TEXT
    return "caf\u00e9 na\u00efve"


def crlf(data):
    """CRLF line ends, the last line ended too: the bytes as they go over SMTP."""
    if not data.endswith(b"\n"):
        data += b"\n"
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def leaves(message):
    return [p for p in message.walk() if not p.is_multipart()]


def is_text_body(part):
    return (part.get_content_maintype() == "text"
            and part.get_content_disposition() != "attachment"
            and part.get_filename() is None)


def strict_text(part):
    """The part's text in its declared charset (us-ascii when none), or None."""
    payload = part.get_payload(decode=True) or b""
    try:
        return payload.decode(part.get_content_charset() or "us-ascii")
    except (UnicodeDecodeError, LookupError):
        return None


def loose_text(part):
    payload = part.get_payload(decode=True) or b""
    try:
        return payload.decode(part.get_content_charset() or "cp1252", errors="replace")
    except LookupError:
        return payload.decode("cp1252", errors="replace")


def words(part, text):
    """The words of a text body; the words between the tags of an HTML one."""
    if part.get_content_subtype() == "html":
        text = re.sub(r"<[^>]*>", " ", text)
    return text.split()


def names_a_file(part):
    """An attachment: "attachment" or "filename" in any of its Content-Disposition fields, or
    a "name" on its Content-Type."""
    for disposition in part.get_all("Content-Disposition") or []:
        if "attachment" in disposition.lower() or "filename" in disposition.lower():
            return True
    return part.get_param("name") is not None


def stamp_fault(old, new, decoded, phrase):
    """What is wrong with the stamped part new (decoded: its text) against old: the phrase not
    exactly once, or a word old said that is gone; None when nothing."""
    if decoded.count(phrase) != 1:
        return f"carries the disclaimer {decoded.count(phrase)} times"
    kept = set(words(new, decoded))
    for word in words(old, loose_text(old)):
        if word not in kept:
            return f"lost {word!r}"
    return None


def disclaimer_bodies(message):
    """The parts of message the engine writes a disclaimer into. The parts of a multipart
    message, whatever its subtype, are taken one by one: a text/plain, text/html or
    text/enriched part is a body, the parts of a mixed, alternative or related multipart are
    taken in the same way, anything else (an attached message, a digest, a report, a
    signature) holds none; an attachment (names_a_file) is never a body nor walked."""
    found = []

    def take(part):
        if names_a_file(part):
            return
        kind = part.get_content_type()
        if kind in ("multipart/mixed", "multipart/alternative", "multipart/related"):
            for sub in part.get_payload() if part.is_multipart() else []:
                take(sub)
        elif kind in ("text/plain", "text/html", "text/enriched"):
            found.append(part)

    if message.get_content_maintype() == "multipart" and message.is_multipart():
        for part in message.get_payload():
            take(part)
    else:
        take(message)
    return found


def check_parts(sent, received, added, phrase, is_body=is_text_body):
    before, after = leaves(sent), leaves(received)
    if len(before) != len(after):
        return f"{len(before)} parts became {len(after)}"
    bodies = 0
    for index, (old, new) in enumerate(zip(before, after)):
        if old.get_content_type() != new.get_content_type():
            return f"part {index} changed type to {new.get_content_type()}"
        if new.get_content_maintype() == "text":
            decoded = strict_text(new)
            # A part that did not decode as sent is only to stay as it was (checked below).
            if decoded is None and strict_text(old) is not None:
                return (f"part {index} does not decode as its charset "
                        f"{new.get_content_charset()}")
        if added and is_body(old):
            if decoded is None:
                return f"text body {index} does not decode as {new.get_content_charset()}"
            bodies += 1
            fault = stamp_fault(old, new, decoded, phrase)
            if fault:
                return f"text body {index} {fault}"
        elif old.get_payload(decode=True) != new.get_payload(decode=True):
            return f"part {index} ({old.get_content_type()}) changed"
    if added and bodies == 0:
        return "no text body to carry the disclaimer"
    for header in ("From", "To", "Subject"):
        if str(received.get(header)) != str(sent.get(header)):
            return f"header {header} changed"
    return "ok"


def without_trace(data):
    """The message without the leading trace fields (Received, Return-Path) the MTA adds."""
    lines = data.replace(b"\r\n", b"\n").split(b"\n")
    i = 0
    while i < len(lines):
        name = lines[i].split(b":", 1)[0].lower()
        if name not in (b"received", b"return-path"):
            break
        i += 1
        while i < len(lines) and lines[i][:1] in (b" ", b"\t"):
            i += 1
    return b"\n".join(lines[i:])


def check_same(captured_path, file_path):
    with open(captured_path, "rb") as f:
        captured = without_trace(f.read())
    with open(file_path, "rb") as f:
        mine = without_trace(f.read())
    if captured == mine:
        return "ok"
    a, b = captured.split(b"\n"), mine.split(b"\n")
    for n, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"line {n} differs: MTA {x[:80]!r} file host {y[:80]!r}"
    return (f"{len(a)} lines from the MTA, {len(b)} from the file host; the MTA's end "
            f"{captured[-60:]!r}, the file host's {mine[-60:]!r}")


def as_postfix_passes(data):
    """The message as Postfix's cleanup passes it on: a leading mailbox "From " line becomes an
    X-Mailbox-Line field, and the top-level fields of its message_drop_headers (Bcc,
    Content-Length, Resent-Bcc, Return-Path) are gone."""
    if data.startswith(b"From "):
        data = b"X-Mailbox-Line: " + data
    end = data.find(b"\r\n\r\n")
    head, rest = (data, b"") if end < 0 else (data[:end + 2], data[end + 2:])
    kept, dropping = [], False
    for line in head.split(b"\r\n")[:-1]:
        if line[:1] not in (b" ", b"\t"):
            name = line.split(b":", 1)[0].strip().lower()
            dropping = name in (b"bcc", b"content-length", b"resent-bcc", b"return-path")
        if not dropping:
            kept.append(line + b"\r\n")
    return b"".join(kept) + rest


def check_corpus(sent_path, received_path, added, phrase, left=""):
    if added:
        sent = read(sent_path)
        alone = {int(n) for n in left.split(",") if n}
        bodies = {id(part) for n, part in enumerate(disclaimer_bodies(sent)) if n not in alone}
        return check_parts(sent, read(received_path), True, phrase,
                           lambda part: id(part) in bodies)
    with open(received_path, "rb") as f:
        received = f.read()
    with open(sent_path, "rb") as f:
        sent = as_postfix_passes(f.read())
    # The MTA's own Received field, with its continuation lines, heads what it delivered.
    if not received.startswith(b"Received:"):
        return f"no trace field on top: {received[:60]!r}"
    end = received.index(b"\r\n") + 2
    while received[end:end + 1] in (b" ", b"\t"):
        end = received.index(b"\r\n", end) + 2
    kept = received[end:]
    if kept == sent:
        return "ok"
    at = next((i for i, (x, y) in enumerate(zip(kept, sent)) if x != y), min(len(kept), len(sent)))
    return (f"changed at byte {at} of {len(sent)} ({len(kept)} arrived): "
            f"sent {sent[at:at + 60]!r}, arrived {kept[at:at + 60]!r}")


def check_charset(result, text, original):
    bodies = [p for p in leaves(result) if is_text_body(p)]
    if not bodies:
        return "no text body"
    for index, part in enumerate(bodies):
        decoded = strict_text(part)
        if decoded is None:
            return f"body {index} does not decode as {part.get_content_charset()}"
        if decoded.count(text) != 1:
            return (f"body {index} ({part.get_content_charset()}) carries {text!r} "
                    f"{decoded.count(text)} times: {decoded[-80:]!r}")
        if original not in decoded:
            return f"body {index} lost {original!r}"
    return "ok"


def sha256(part):
    return hashlib.sha256(part.get_payload(decode=True) or b"").hexdigest()


def check_fault(sent, received, phrase, stamped, kept, mta):
    before, after = leaves(sent), leaves(received)
    texts = " ".join(strict_text(after[i]) or "" for i in stamped if i < len(after))
    if kept and kept not in texts:
        return f"the stamped parts lost {kept!r}"
    if len(before) != len(after):
        return f"{len(before)} parts became {len(after)}"
    for index, (old, new) in enumerate(zip(before, after)):
        if old.get_content_type() != new.get_content_type():
            return f"part {index} changed type to {new.get_content_type()}"
        if index not in stamped:
            if sha256(old) != sha256(new):
                return f"part {index} ({old.get_content_type()}) changed"
            if phrase in loose_text(new):
                return f"part {index} carries the disclaimer"
            continue
        decoded = strict_text(new)
        if decoded is None:
            return f"part {index} does not decode as {new.get_content_charset()}"
        fault = stamp_fault(old, new, decoded, phrase)
        if fault:
            return f"part {index} {fault}"
    for name, value in sent.items():
        if name.lower().startswith("content-") or name.lower() == "mime-version":
            continue
        if mta:
            value = value.split("\x00")[0]
        if value not in (received.get_all(name) or []):
            return f"header {name} {value!r} became {received.get_all(name)!r}"
    return "ok"


def main():
    command = sys.argv[1]
    if command == "make":
        kind, token, out = sys.argv[2:5]
        with open(out, "wb") as f:
            f.write(crlf(make(kind, token)))
        return "ok"
    if command == "parts":
        return check_parts(read(sys.argv[2]), read(sys.argv[3]), sys.argv[4] == "1",
                           sys.argv[5])
    if command == "same":
        return check_same(sys.argv[2], sys.argv[3])
    if command == "corpus":
        return check_corpus(sys.argv[2], sys.argv[3], sys.argv[4] == "1", sys.argv[5],
                            sys.argv[6] if len(sys.argv) > 6 else "")
    if command == "fault":
        stamped = {int(n) for n in sys.argv[5].split(",") if n not in ("", "-")}
        kept = "" if sys.argv[6] == "-" else sys.argv[6]
        return check_fault(read(sys.argv[2]), read(sys.argv[3]), sys.argv[4], stamped, kept,
                           sys.argv[7:8] == ["mta"])
    if command == "charset":
        return check_charset(read(sys.argv[2]), sys.argv[3], original_words(sys.argv[4]))
    return "unknown command " + command


if __name__ == "__main__":
    print(main())
