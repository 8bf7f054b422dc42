"""html_trees.py - the browser tests' outside judge of the editor's HTML: Debian's html5lib.

Reads one JSON request on standard input and prints a JSON list of failures (empty: all good).

  {"mode": "commands", "original": HTML, "cases": [{"name", "html", "expect": [...]}]}
      Each case's HTML must keep every node outside the element with id "work" exactly as the
      original has it, and inside it hold what each expectation names:
        {"tag": T, "text": S, "attrs": {A: V}, "style": {P: V}}  an element T whose text holds S,
                                                                 with those attributes and styles
        {"absent": T, "text": S}                                 no element T whose text holds S
        {"textAbsent": S}                                        S is no longer in the text
        {"same": true}                                           the whole tree is unchanged
  {"mode": "round-trip", "pairs": [{"name", "original", "result"}]}
      The result's tree must equal the original's once the original has lost what the editor
      removes on purpose: script elements, "on..." handler attributes and "javascript:"
      addresses, and the elements that embed or fetch (iframe, object, embed, meta, link, base...).
      Attribute values compare with their outer white space trimmed (the cleaner trims them).

Documents are parsed as the editor saves them: the body after the HTML 4.0 Transitional
doctype. Trees compare tags, attributes (sorted), comments and text with white space runs made
one blank.
"""
import json
import re
import sys
from concurrent.futures import ProcessPoolExecutor

import html5lib

REMOVED = {'script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'base', 'link', 'meta',
           'noscript', 'template', 'portal'}
WRAPPER = '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">\n<HTML><HEAD></HEAD><BODY>\n'


def parse(body):
    return html5lib.parse(WRAPPER + body + '</BODY></HTML>', treebuilder='etree', namespaceHTMLElements=False)


def text(node):
    return re.sub(r'\s+', ' ', ''.join(node.itertext()))


def is_comment(node):
    return not isinstance(node.tag, str)


def styles(node):
    out = {}
    for part in (node.get('style') or '').split(';'):
        if ':' in part:
            name, value = part.split(':', 1)
            out[name.strip().lower()] = value.strip().lower()
    return out


def shape(node, skip=None, clean=False):
    """A comparable form of the tree under node; skip: the element whose content is left out."""
    if is_comment(node):
        return ('#comment', re.sub(r'\s+', ' ', node.text or ''))
    attrs = {k: v.strip() for k, v in node.attrib.items()}
    if clean:
        attrs = {k: v for k, v in attrs.items()
                 if not k.lower().startswith('on') and not re.match(r'^\s*javascript:', v, re.I)}
    items = [(node.tag, tuple(sorted(attrs.items())))]
    if node is not skip:
        if node.text:
            # html5lib keeps the line break that opens a "pre" inside a table cell, where the
            # standard (and the browser) drops it: one opening break counts for nothing.
            items.append(node.text[1:] if node.tag in ('pre', 'textarea', 'listing') and node.text.startswith('\n') else node.text)
        for child in node:
            if clean and not is_comment(child) and child.tag in REMOVED:
                if child.tail:
                    items.append(child.tail)
                continue
            items.append(shape(child, skip, clean))
            if child.tail:
                items.append(child.tail)
    # Adjacent texts join (a removed element leaves its neighbours' texts side by side).
    merged = []
    for item in items:
        if isinstance(item, str) and merged and isinstance(merged[-1], str):
            merged[-1] += item
        else:
            merged.append(item)
    merged = [re.sub(r'\s+', ' ', i) if isinstance(i, str) else i for i in merged]
    return tuple(i for i in merged if i not in ('', ' ') or not isinstance(i, str))


def find_work(tree):
    for node in tree.iter():
        if not is_comment(node) and node.get('id') == 'work':
            return node
    return None


def matches(node, want):
    if is_comment(node) or node.tag != want.get('tag', want.get('absent')):
        return False
    if want.get('text') and want['text'] not in text(node):
        return False
    for name, value in want.get('attrs', {}).items():
        if node.get(name) != value:
            return False
    have = styles(node)
    for name, value in want.get('style', {}).items():
        if have.get(name) != value:
            return False
    return True


def check_case(original, case):
    failures = []
    before = parse(original)
    after = parse(case['html'])
    name = case['name']
    if shape(before.find('body'), find_work(before)) != shape(after.find('body'), find_work(after)):
        failures.append(f'{name}: a node outside the selection changed: {case["html"]}')
    work = find_work(after)
    if work is None:
        return failures + [f'{name}: the working element is gone: {case["html"]}']
    for want in case['expect']:
        if want.get('same'):
            if shape(before.find('body')) != shape(after.find('body')):
                failures.append(f'{name}: the document changed: {case["html"]}')
        elif 'absent' in want:
            if any(matches(n, want) for n in work.iter()):
                failures.append(f'{name}: <{want["absent"]}> should be gone: {case["html"]}')
        elif 'textAbsent' in want:
            if want['textAbsent'] in text(work):
                failures.append(f'{name}: "{want["textAbsent"]}" should be gone: {case["html"]}')
        elif not any(matches(n, want) for n in work.iter()):
            failures.append(f'{name}: no {json.dumps(want)} in {case["html"]}')
    return failures


def flat(tree, out=None):
    """The shape as a list of lines, for naming the first difference."""
    out = [] if out is None else out
    for item in tree:
        if isinstance(item, tuple) and item and isinstance(item[0], tuple):
            out.append(f'<{item[0][0]} {dict(item[0][1])}>')
            flat(item[1:], out)
            out.append(f'</{item[0][0]}>')
        elif isinstance(item, tuple):
            out.append(repr(item))
        else:
            out.append(repr(item[:80]))
    return out


def check_pair(pair):
    want = shape(parse(pair['original']).find('body'), clean=True)
    have = shape(parse(pair['result']).find('body'))
    if want == have:
        return []
    a, b = flat([want]), flat([have])
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return [f'{pair["name"]}: the tree changed at {a[at:at + 2]} -> {b[at:at + 2]}']


def main():
    request = json.load(sys.stdin)
    failures = []
    if request['mode'] == 'commands':
        for case in request['cases']:
            failures += check_case(request['original'], case)
    else:
        with ProcessPoolExecutor(max_workers=int(request.get('workers', 2))) as pool:
            for result in pool.map(check_pair, request['pairs'], chunksize=8):
                failures += result
    json.dump(failures, sys.stdout)


if __name__ == '__main__':
    main()
