"""Checks one message the mail host delivered, with Python's own email package.

Usage: milter_engine_check.py SENT RECEIVED ADDED PHRASE

SENT is the message as submitted, RECEIVED what the capture server got; ADDED is 1 when the
sender's domain takes a disclaimer, 0 when the message is to arrive unchanged. With ADDED 1
every text body (a text part that is neither an attachment nor named) carries PHRASE exactly
once; in either case every other part is byte for byte what it was. Prints "ok" or the first
fault found.
"""
import sys

from agent_corpus_check import read, text


def leaves(message):
    return [p for p in message.walk() if not p.is_multipart()]


def is_text_body(part):
    return (part.get_content_maintype() == "text"
            and part.get_content_disposition() != "attachment"
            and part.get_filename() is None)


def main():
    sent, received = read(sys.argv[1]), read(sys.argv[2])
    added, phrase = sys.argv[3] == "1", sys.argv[4]
    before, after = leaves(sent), leaves(received)
    if len(before) != len(after):
        return f"{len(before)} parts became {len(after)}"
    bodies = 0
    for index, (old, new) in enumerate(zip(before, after)):
        if old.get_content_type() != new.get_content_type():
            return f"part {index} changed type to {new.get_content_type()}"
        if added and is_text_body(old):
            bodies += 1
            count = text(new).count(phrase)
            if count != 1:
                return f"text body {index} carries the disclaimer {count} times"
        elif old.get_payload(decode=True) != new.get_payload(decode=True):
            return f"part {index} ({old.get_content_type()}) changed"
    if added and bodies == 0:
        return "no text body to carry the disclaimer"
    for header in ("From", "To", "Subject"):
        if str(received.get(header)) != str(sent.get(header)):
            return f"header {header} changed"
    return "ok"


if __name__ == "__main__":
    print(main())
