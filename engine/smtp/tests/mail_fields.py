"""mail_fields.py FILE - what Python's email parser reads in a message file.

Prints one line each, hex-encoded UTF-8: Subject, From, To, the decoded body text, then
"date-ok" or "date-bad", the Message-ID, the content type and the transfer encoding.
"""
import sys
from email import policy
from email.parser import BytesParser
from email.utils import parsedate_to_datetime

with open(sys.argv[1], "rb") as f:
    message = BytesParser(policy=policy.default).parse(f)
for text in (str(message["Subject"]), str(message["From"]), str(message["To"]),
             message.get_content()):
    print(text.encode("utf-8", "surrogateescape").hex())
try:
    parsedate_to_datetime(str(message["Date"]))
    print("date-ok")
except Exception:
    print("date-bad")
print(message["Message-ID"])
print(message.get_content_type() + ";" + str(message.get_param("charset")))
print(message["Content-Transfer-Encoding"])
print("defects:%d" % len(message.defects))
