"""Checks one message the mail host delivered, with Python's own email package.

Usage: milter_engine_check.py SENT RECEIVED ADDED PHRASE

SENT is the message as submitted, RECEIVED what the capture server got; ADDED is 1 when the
sender's domain takes a disclaimer, 0 when the message is to arrive unchanged. Every text part
decodes in the charset it declares; with ADDED 1 every text body (a text part that is neither
an attachment nor named) carries PHRASE exactly once; in either case every other part is byte
for byte what it was. Prints "ok" or the first fault found.
"""
import sys

from mail_road_check import check_parts, read


if __name__ == "__main__":
    print(check_parts(read(sys.argv[1]), read(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]))
