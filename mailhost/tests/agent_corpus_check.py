"""Checks one message the agent stand-in passed twice, with Python's own email package.

Usage: agent_corpus_check.py ORIGINAL FIRST SECOND RESULT PHRASE

ORIGINAL is the message as read, FIRST the stand-in's output for it, SECOND the output of a
second pass over FIRST; RESULT the first pass's result code ("0x00000000" added). Prints
"ok" or the first fault found.
"""
import email
import email.policy
import sys


def read(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.compat32)


def bodies(message):
    """The parts the agent hands over: the first inline text/html and text/plain."""
    found = {}
    for part in message.walk():
        if part.is_multipart() or part.get_content_disposition() == "attachment":
            continue
        kind = part.get_content_type()
        if kind in ("text/html", "text/plain") and kind not in found:
            found[kind] = part
    return found


def text(part):
    payload = part.get_payload(decode=True) or b""
    charset = part.get_content_charset() or "utf-8"
    try:
        return payload.decode(charset, errors="replace")
    except LookupError:
        return payload.decode("utf-8", errors="replace")


def others(message, chosen):
    """Every leaf part but the chosen bodies, as decoded bytes, in order."""
    ids = {id(p) for p in chosen.values()}
    return [p.get_payload(decode=True) for p in message.walk()
            if not p.is_multipart() and id(p) not in ids]


def main():
    original, first, second = (read(p) for p in sys.argv[1:4])
    added = int(sys.argv[4], 16) == 0
    phrase = sys.argv[5]
    chosen = {"original": bodies(original), "first": bodies(first), "second": bodies(second)}
    if chosen["first"].keys() != chosen["original"].keys():
        return "the bodies changed kind"
    for kind, part in chosen["first"].items():
        count = text(part).count(phrase)
        before = text(chosen["original"][kind]).count(phrase)
        if count != (1 if added else before):
            return f"{kind} carries the disclaimer {count} times"
        again = text(chosen["second"][kind]).count(phrase)
        if again != count:
            return f"{kind} carries it {again} times after a second pass"
    if others(first, chosen["first"]) != others(original, chosen["original"]):
        return "an attachment or other part changed"
    for header in ("From", "To", "Subject"):
        if str(first.get(header)) != str(original.get(header)):
            return f"header {header} changed"
    return "ok"


if __name__ == "__main__":
    print(main())
