"""Reads one mail file with Python's email package and prints what the notification tests check.

Output, one item a line: "from", "to", "subject", "mime-version", "message-id" and "date"
(the parsed header, or "-" when missing or unreadable), "defects" (the parser's complaints over
all parts), "type" (the top content type), "body" (the first text/plain part, decoded, line ends
as LF, base64 of its UTF-8), and per attachment "attachment" with its file name, content type
and its decoded bytes in base64, tab-separated.
"""
import base64
import email
import email.policy
import email.utils
import sys

with open(sys.argv[1], 'rb') as handle:
    message = email.message_from_binary_file(handle, policy=email.policy.default)


def header(name):
    value = message.get(name)
    return '-' if value is None else str(value)


def b64(data):
    return base64.b64encode(data).decode('ascii')


date = '-'
try:
    if message['Date'] is not None and email.utils.parsedate_to_datetime(message['Date']):
        date = 'ok'
except (TypeError, ValueError):
    pass

defects = 0
body = None
attachments = []
for part in message.walk():
    defects += len(part.defects)
    if part.is_multipart():
        continue
    if part.is_attachment():
        attachments.append((part.get_filename() or '', part.get_content_type(),
                            part.get_payload(decode=True)))
    elif body is None and part.get_content_type() == 'text/plain':
        body = part.get_content().replace('\r\n', '\n')

print('from: ' + header('From'))
print('to: ' + header('To'))
print('subject: ' + header('Subject'))
print('mime-version: ' + header('MIME-Version'))
print('message-id: ' + header('Message-ID'))
print('date: ' + date)
print('defects: %d' % defects)
print('type: ' + message.get_content_type())
print('body: ' + ('-' if body is None else b64(body.encode('utf-8'))))
for name, kind, data in attachments:
    print('attachment: %s\t%s\t%s' % (name, kind, b64(data)))
