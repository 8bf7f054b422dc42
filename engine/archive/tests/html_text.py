"""Test helper: what Python's html.parser reads from HTML documents.

html_text.py FILE... - for each file (UTF-8) three lines, each "KIND<TAB>VALUE":
  text    the hex of the UTF-8 text inside the FONT element, character references decoded
  breaks  the number of BR elements inside it
  tags    the start tags of the whole document, in order, joined by ","
"""
import html.parser
import sys


class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.inside = 0
        self.text = []
        self.breaks = 0
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "font":
            self.inside += 1
        elif tag == "br" and self.inside:
            self.breaks += 1

    def handle_endtag(self, tag):
        if tag == "font":
            self.inside -= 1

    def handle_data(self, data):
        if self.inside:
            self.text.append(data)


def main(paths):
    for path in paths:
        with open(path, "r", encoding="utf-8", newline="") as handle:
            reader = Reader()
            reader.feed(handle.read())
            reader.close()
        print("text\t" + "".join(reader.text).encode("utf-8").hex())
        print(f"breaks\t{reader.breaks}")
        print("tags\t" + ",".join(reader.tags))


if __name__ == "__main__":
    main(sys.argv[1:])
