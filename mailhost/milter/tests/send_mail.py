#!/usr/bin/python3
"""send_mail.py PORT FROM TO[,TO...] FILE - submits FILE's bytes over SMTP and prints the
server's final reply code (250 when accepted)."""
import smtplib
import sys

port, sender, rcpts, path = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(","), sys.argv[4]
with open(path, "rb") as f:
    data = f.read()
try:
    with smtplib.SMTP("127.0.0.1", port, timeout=300) as smtp:
        smtp.sendmail(sender, rcpts, data)
    print(250)
except smtplib.SMTPResponseException as e:
    print(e.smtp_code)
except smtplib.SMTPRecipientsRefused as e:
    print(list(e.recipients.values())[0][0])
