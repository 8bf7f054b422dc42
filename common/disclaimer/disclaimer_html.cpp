// disclaimer_html.cpp - HTML disclaimers: the plain-text form and the document wrapper.
//
// HtmlToPlainText is not a browser: it reads the tags that shape a signature (paragraphs,
// breaks, rules, tables, lists, headings, divisions, pre) and lets every other tag through with
// its text. What a reader would not see (comments, script, style, the head) is dropped; where an
// element that would be dropped has no end, only its tag goes, so no text is lost.
#include <string>
#include <vector>

#include "common/disclaimer/disclaimer_html_entities.h"
#include "common/disclaimer/disclaimer_text.h"
#include "common/disclaimer/disclaimer_text_internal.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using detail::FindNoCase;
using detail::IsSpace;
using detail::LowerAscii;
using detail::MatchesAt;
using detail::MatchesTagAt;

constexpr size_t kWrapColumn = 79;
constexpr size_t kRuleWidth = 78;
constexpr size_t kMaxEntityName = 32;

// PlainTextWriter - output with white-space collapsing, hard and soft line breaks and the
// word wrap at 79 columns.
class PlainTextWriter {
 public:
  // Char - one visible character (a space given here is kept, as for "&nbsp;").
  void Char(char16_t c) {
    if (pending_space_) {
      pending_space_ = false;
      if (Column() > 0) out_ += u' ';
    }
    if (c != u' ' && !in_pre_ && Column() >= kWrapColumn) Wrap();
    out_ += c;
  }

  // Space - collapsible white space of the source.
  void Space() { pending_space_ = true; }

  // Text - visible characters in order.
  void Text(std::u16string_view s) {
    for (char16_t c : s) Char(c);
  }

  // NewLine - ends the current line (trailing spaces dropped).
  void NewLine() {
    pending_space_ = false;
    while (out_.size() > line_start_ && out_.back() == u' ') out_.pop_back();
    out_ += u"\r\n";
    line_start_ = out_.size();
  }

  // SoftBreak - ends the current line unless it is empty.
  void SoftBreak() {
    pending_space_ = false;
    if (Column() > 0) NewLine();
  }

  // Separator - the separator between two table cells.
  void Separator() {
    pending_space_ = false;
    if (Column() > 0) out_ += u'\t';
  }

  void SetPre(bool pre) { in_pre_ = pre; }
  [[nodiscard]] bool InPre() const { return in_pre_; }

  // Finish - the text, ending in a line break unless it is empty.
  std::u16string Finish() {
    if (!out_.empty() && out_.back() != u'\n') NewLine();
    return std::move(out_);
  }

 private:
  [[nodiscard]] size_t Column() const { return out_.size() - line_start_; }

  // Wrap - the last space of the current line becomes a line break; a line without a space
  // (a long address) is left whole.
  void Wrap() {
    const size_t space = out_.find_last_of(u' ');
    if (space == std::u16string::npos || space <= line_start_) return;
    out_.replace(space, 1, u"\r\n");
    line_start_ = space + 2;
  }

  std::u16string out_;
  size_t line_start_ = 0;
  bool pending_space_ = false;
  bool in_pre_ = false;
};

// AppendCodePoint - one code point as UTF-16; invalid ones become U+FFFD, the C1 range is read
// as windows-1252 like browsers do.
void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp >= 0x80 && cp <= 0x9F)
    cp = platform::text::Windows1252ToUnicode(static_cast<unsigned char>(cp));
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp == 0xA0) cp = u' ';
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// DecodeEntity - the text of the character reference at html[pos] ("&"), and its length; an
// "&" that starts no known reference stands for itself (length 1).
std::u16string DecodeEntity(std::u16string_view html, size_t pos, size_t& length) {
  std::u16string out;
  size_t i = pos + 1;
  if (i < html.size() && html[i] == u'#') {
    ++i;
    const bool hex = i < html.size() && (html[i] == u'x' || html[i] == u'X');
    if (hex) ++i;
    const size_t digits_start = i;
    char32_t value = 0;
    for (; i < html.size(); ++i) {
      const char16_t c = html[i];
      int digit;
      if (c >= u'0' && c <= u'9')
        digit = c - u'0';
      else if (hex && LowerAscii(c) >= u'a' && LowerAscii(c) <= u'f')
        digit = LowerAscii(c) - u'a' + 10;
      else
        break;
      value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    if (i > digits_start) {
      if (i < html.size() && html[i] == u';') ++i;
      AppendCodePoint(out, value);
      length = i - pos;
      return out;
    }
  } else {
    std::string name;
    while (i < html.size() && name.size() <= kMaxEntityName &&
           ((html[i] >= u'a' && html[i] <= u'z') || (html[i] >= u'A' && html[i] <= u'Z') ||
            (html[i] >= u'0' && html[i] <= u'9')))
      name += static_cast<char>(html[i++]);
    if (i < html.size() && html[i] == u';') {
      if (const auto value = LookupHtmlEntity(name)) {
        AppendCodePoint(out, value->first);
        if (value->second != 0) AppendCodePoint(out, value->second);
        length = i + 1 - pos;
        return out;
      }
    }
  }
  length = 1;
  return u"&";
}

// TagEnd - the position after the ">" that ends the tag starting at pos (quoted attribute
// values may hold ">"); npos when the tag never ends.
size_t TagEnd(std::u16string_view html, size_t pos) {
  char16_t quote = 0;
  for (size_t i = pos + 1; i < html.size(); ++i) {
    const char16_t c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'>') {
      return i + 1;
    }
  }
  return std::u16string_view::npos;
}

// IsNameChar - characters of a tag name.
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u':' || c == u'-';
}

// Elements whose content a reader never sees.
bool IsHiddenElement(const std::string& name) {
  static const char* const kHidden[] = {"script",   "style",  "head",     "title",
                                        "xml",      "object", "applet",   "noscript",
                                        "template", "iframe", "textarea", "select"};
  for (const char* h : kHidden)
    if (name == h) return true;
  return false;
}

// Elements that start and end a block of their own (a line break when the line is not empty).
bool IsBlockElement(const std::string& name) {
  static const char* const kBlocks[] = {
      "div",     "table",   "tr",      "ul",      "ol",     "dl",     "dt",     "dd",
      "h1",      "h2",      "h3",      "h4",      "h5",     "h6",     "center", "blockquote",
      "address", "caption", "section", "article", "header", "footer", "nav",    "aside",
      "main",    "figure",  "form",    "tbody",   "thead",  "tfoot",  "li",     "pre"};
  for (const char* b : kBlocks)
    if (name == b) return true;
  return false;
}

// ListState - an open list: ordered lists count their items.
struct ListState {
  bool ordered = false;
  int next = 1;
};

// HtmlToTextConverter - one pass over the HTML.
class HtmlToTextConverter {
 public:
  explicit HtmlToTextConverter(std::u16string_view html) : html_(html) {}

  std::u16string Run() {
    size_t pos = 0;
    while (pos < html_.size()) {
      const char16_t c = html_[pos];
      if (c == u'<') {
        pos = Markup(pos);
      } else if (c == u'&') {
        size_t length = 1;
        writer_.Text(DecodeEntity(html_, pos, length));
        pos += length;
      } else if (writer_.InPre() && (c == u'\r' || c == u'\n')) {
        if (c == u'\n' || pos + 1 >= html_.size() || html_[pos + 1] != u'\n') writer_.NewLine();
        ++pos;
      } else if (IsSpace(c) && !writer_.InPre()) {
        writer_.Space();
        ++pos;
      } else {
        writer_.Char(c == 0xA0 ? u' ' : c);
        ++pos;
      }
    }
    return writer_.Finish();
  }

 private:
  // Markup - a comment, declaration or tag at pos; returns the position after it. A "<" that
  // opens none of them is text.
  size_t Markup(size_t pos) {
    if (MatchesAt(html_, pos, "<!--")) {
      const size_t end = html_.find(u"-->", pos + 4);
      return end == std::u16string_view::npos ? html_.size() : end + 3;
    }
    const size_t next = pos + 1;
    const bool closing = next < html_.size() && html_[next] == u'/';
    const size_t name_start = closing ? next + 1 : next;
    const bool declaration = next < html_.size() && (html_[next] == u'!' || html_[next] == u'?');
    const bool tag =
        name_start < html_.size() && ((html_[name_start] >= u'a' && html_[name_start] <= u'z') ||
                                      (html_[name_start] >= u'A' && html_[name_start] <= u'Z'));
    const size_t end = (declaration || tag) ? TagEnd(html_, pos) : std::u16string_view::npos;
    if (end == std::u16string_view::npos) {
      writer_.Char(u'<');
      return next;
    }
    if (declaration) return end;
    std::string name;
    for (size_t i = name_start; i < html_.size() && IsNameChar(html_[i]); ++i)
      name += static_cast<char>(LowerAscii(html_[i]));
    if (!closing && IsHiddenElement(name)) return SkipHidden(name, end);
    Tag(name, closing);
    return end;
  }

  // SkipHidden - the position after the end of a hidden element whose start tag ends at pos.
  // Without its end tag only the start tag goes (a head also ends where the body begins).
  size_t SkipHidden(const std::string& name, size_t pos) {
    const std::string close = "</" + name;
    for (size_t at = FindNoCase(html_, close, pos); at != std::u16string_view::npos;
         at = FindNoCase(html_, close, at + 1)) {
      if (!MatchesTagAt(html_, at, close) && !MatchesAt(html_, at, close + ">")) continue;
      const size_t end = TagEnd(html_, at);
      return end == std::u16string_view::npos ? html_.size() : end;
    }
    if (name == "head") {
      for (size_t at = FindNoCase(html_, "<body", pos); at != std::u16string_view::npos;
           at = FindNoCase(html_, "<body", at + 1))
        if (MatchesTagAt(html_, at, "<body")) return at;
    }
    return pos;
  }

  // Tag - the layout effect of one tag.
  void Tag(const std::string& name, bool closing) {
    if (name == "br") {
      writer_.NewLine();
    } else if (name == "p") {
      writer_.NewLine();
    } else if (name == "hr") {
      writer_.SoftBreak();
      writer_.Text(std::u16string(kRuleWidth, u'-'));
      writer_.NewLine();
    } else if (name == "td" || name == "th") {
      if (!closing) writer_.Separator();
    } else if (IsBlockElement(name)) {
      writer_.SoftBreak();
      if (name == "ul" || name == "ol") {
        if (!closing)
          lists_.push_back({name == "ol", 1});
        else if (!lists_.empty())
          lists_.pop_back();
      } else if (name == "li" && !closing) {
        ListItem();
      } else if (name == "pre") {
        writer_.SetPre(!closing);
      }
    }
  }

  // ListItem - the item's marker: "* " or its number.
  void ListItem() {
    if (!lists_.empty() && lists_.back().ordered) {
      writer_.Text(platform::text::W(std::to_string(lists_.back().next++) + ". "));
    } else {
      writer_.Text(u"* ");
    }
  }

  std::u16string_view html_;
  PlainTextWriter writer_;
  std::vector<ListState> lists_;
};

// SkipOneLineBreak - the position after one CR and one LF that follow pos, when present.
size_t SkipOneLineBreak(std::u16string_view text, size_t pos) {
  if (pos < text.size() && text[pos] == u'\r') ++pos;
  if (pos < text.size() && text[pos] == u'\n') ++pos;
  return pos;
}

// WrapperTagEnd - the end of a wrapper tag that starts at pos, or npos when pos holds none:
// "<!doctype", "<html", "<body" (with attributes), "</html>", "</body>".
size_t WrapperTagEnd(std::u16string_view html, size_t pos, bool& opening) {
  opening = true;
  if (MatchesAt(html, pos, "<!doctype") || MatchesTagAt(html, pos, "<html") ||
      MatchesTagAt(html, pos, "<body"))
    return TagEnd(html, pos);
  opening = false;
  if (MatchesAt(html, pos, "</html>")) return pos + 7;
  if (MatchesAt(html, pos, "</body>")) return pos + 7;
  return std::u16string_view::npos;
}

}  // namespace

// HtmlToPlainText - see the header.
std::u16string HtmlToPlainText(std::u16string_view html) { return HtmlToTextConverter(html).Run(); }

bool HtmlToPlainText(char16_t* out, size_t size, const char16_t* html, bool append) {
  if (html == nullptr) return false;
  return CopyToBuffer(out, size, HtmlToPlainText(std::u16string_view(html)), append);
}

// StripHtmlDocumentTags - a head without its end is removed up to the body, or, without a body
// tag, only the head tag itself goes: the text after it is kept.
std::u16string StripHtmlDocumentTags(std::u16string_view html) {
  std::u16string out;
  out.reserve(html.size());
  size_t pos = 0;
  while (pos < html.size()) {
    if (html[pos] != u'<') {
      out += html[pos++];
      continue;
    }
    bool opening = false;
    size_t end = WrapperTagEnd(html, pos, opening);
    if (end == std::u16string_view::npos && MatchesTagAt(html, pos, "<head")) {
      opening = true;
      const size_t close = FindNoCase(html, "</head>", pos);
      if (close != std::u16string_view::npos) {
        end = close + 7;
      } else {
        size_t body = FindNoCase(html, "<body", pos);
        while (body != std::u16string_view::npos && !MatchesTagAt(html, body, "<body"))
          body = FindNoCase(html, "<body", body + 1);
        end = body != std::u16string_view::npos ? body : TagEnd(html, pos);
      }
    }
    if (end == std::u16string_view::npos) {
      out += html[pos++];
      continue;
    }
    pos = opening ? SkipOneLineBreak(html, end) : end;
  }
  return out;
}

bool StripHtmlDocumentTags(char16_t* out, size_t size, const char16_t* html) {
  if (html == nullptr) return false;
  return CopyToBuffer(out, size, StripHtmlDocumentTags(std::u16string_view(html)), false);
}

}  // namespace drelm::common
