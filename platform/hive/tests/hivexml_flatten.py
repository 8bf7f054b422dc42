#!/usr/bin/python3
# hivexml_flatten.py - turns hivexml's XML (stdin) into one sorted line per key and per value,
# so a test can compare a hive as the outside tool sees it with the tree it was written from.
#   K <TAB> path
#   V <TAB> path <TAB> name (@ for the default value) <TAB> type <TAB> payload
# Payloads: strings as the hex of their UTF-8 text, int32 in decimal, everything else as the
# hex of its bytes.
import base64
import sys
import xml.etree.ElementTree as ET


def walk(node, path, out):
    out.append("K\t" + path)
    for value in node.findall("value"):
        name = "@" if value.get("default") == "1" else value.get("key")
        kind = value.get("type")
        raw = value.get("value", "")
        if kind in ("string", "expand"):
            payload = raw.encode("utf-8").hex()
        elif kind == "int32":
            payload = str(int(raw) & 0xFFFFFFFF)
        elif value.get("encoding") == "base64":
            payload = base64.b64decode(raw).hex()
        else:
            payload = raw
        out.append("\t".join(["V", path, name, kind, payload]))
    for child in node.findall("node"):
        walk(child, path + "\\" + child.get("name"), out)


root = ET.parse(sys.stdin).getroot().find("node")
lines = []
walk(root, "", lines)
sys.stdout.write("\n".join(sorted(lines)) + "\n")
