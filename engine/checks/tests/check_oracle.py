"""Test helper: the answers of the message checks on sample messages, as Python's email
package reads the messages.

check_oracle.py FILE... - one line per file: the file name, then the answers to the report,
signed, local, domain, exempt sender, exempt mailer, exempt recipients, valid sender and group
checks (bools as 0/1, indexes as numbers), separated by tabs. The configuration is the one of
the corpus test in checks_oracle_test.cpp.
"""
import email
import email.policy
import email.utils
import os
import sys

DOMAINS = ["python.org", "zzz.org"]
EXEMPT_USERS = {"bbb@ddd.com", "aperson@dom.ain"}
DISCLAIMER_USERS = {"barry@python.org", "barry@digicool.com"}
EXEMPT_RECIPIENTS = {"ppp@zzz.org", "bbb@zzz.org"}
GROUPS = [{"barry@python.org"}, {"barry@digicool.com", "barry@python.org"}]
EXEMPT_MAILER = "vm 6.95"


def domain_matches(name, domain):
    name, domain = name.lower(), domain.lower()
    if domain == name or domain.endswith("." + name):
        return True
    return "." not in name and domain.split(".")[0] == name


def addresses(values):
    return [a for _, a in email.utils.getaddresses(values) if "@" in a]


def sender(msg):
    value = msg.get("From")
    if value is None:
        return None
    found = addresses([value])
    return found[0].lower() if found else None


def answers(msg):
    content_type = (msg.get("Content-Type") or "").lower()
    report = int("report-type=delivery-status" in content_type
                 or "report-type=disposition-notification" in content_type)
    signed = int("multipart/signed" in content_type)
    recipients = [v for v in (msg.get_all(n) for n in ("To", "Cc", "Bcc")) if v]
    rcpt = addresses([v[0] for v in recipients])
    local = int(bool(rcpt) and all(
        any(domain_matches(d, a.rsplit("@", 1)[1]) for d in DOMAINS) for a in rcpt))
    who = sender(msg)
    domain = -1
    if who:
        domain = next((i for i, d in enumerate(DOMAINS)
                       if domain_matches(d, who.rsplit("@", 1)[1])), -1)
    exempt_sender = int(who in EXEMPT_USERS)
    mailer = int(EXEMPT_MAILER in (msg.get("X-Mailer") or "").lower())
    exempt_rcpt = int(bool(recipients) and all(
        addresses([v[0]]) and all(a.lower() in EXEMPT_RECIPIENTS for a in addresses([v[0]]))
        for v in recipients))
    valid = int(who in DISCLAIMER_USERS)
    group = next((i for i, g in enumerate(GROUPS) if who in g), -1) if who else -1
    return [report, signed, local, domain, exempt_sender, mailer, exempt_rcpt, valid, group]


def main(paths):
    for path in paths:
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.compat32)
        print("\t".join([os.path.basename(path)] + [str(a) for a in answers(msg)]))


if __name__ == "__main__":
    main(sys.argv[1:])
