// disclaimer_enriched.cpp - text/enriched (RFC 1896) to HTML.
//
// Formatting commands become the matching HTML tags; "fontfamily" and "color" take their value
// from the "param" that follows. Parameter text is escaped for the quoted attribute it lands
// in, and the parameters of commands we do not know are dropped, as RFC 1896 asks, instead of
// showing up as text. Line breaks follow the enriched rule: a single CRLF is a space, each
// further CRLF of a run a line break; inside "nofill" line breaks are kept as they are.
#include <string>

#include "common/disclaimer/disclaimer_text.h"
#include "common/disclaimer/disclaimer_text_internal.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using detail::LowerAscii;

constexpr size_t kMaxCommand = 127;

// EnrichedConverter - one pass over the enriched text.
class EnrichedConverter {
 public:
  explicit EnrichedConverter(std::u16string_view text) : text_(text) {}

  std::u16string Run() {
    size_t pos = 0;
    while (pos < text_.size()) {
      const char16_t c = text_[pos];
      if (c == u'\r' || c == u'\n') {
        // CRLF, a lone LF and a lone CR each count as one line break.
        pos += (c == u'\r' && pos + 1 < text_.size() && text_[pos + 1] == u'\n') ? 2 : 1;
        ++line_breaks_;
        continue;
      }
      FlushLineBreaks();
      if (c == u'<' && pos + 1 < text_.size() && text_[pos + 1] == u'<') {
        Text(u'<');
        pos += 2;
      } else if (c == u'<' && text_.find(u'>', pos + 1) != std::u16string_view::npos) {
        const size_t end = text_.find(u'>', pos + 1);
        Command(text_.substr(pos + 1, end - pos - 1));
        pos = end + 1;
      } else {
        Text(c);
        ++pos;
      }
    }
    FlushLineBreaks();
    return std::move(out_);
  }

 private:
  // Text - one character of content, escaped (quotes too: parameters stand in attributes);
  // dropped inside a parameter that no command takes.
  void Text(char16_t c) {
    if (in_param_ && !param_font_) return;
    detail::AppendHtmlEscaped(out_, c);
  }

  // FlushLineBreaks - writes the pending run of line breaks.
  void FlushLineBreaks() {
    if (line_breaks_ == 0) return;
    if (in_param_) {
      if (param_font_) out_ += u' ';
    } else if (nofill_ > 0) {
      for (int i = 0; i < line_breaks_; ++i) out_ += u"\r\n";
    } else if (line_breaks_ == 1) {
      out_ += u' ';
    } else {
      for (int i = 1; i < line_breaks_; ++i) out_ += u"<br>";
    }
    line_breaks_ = 0;
  }

  // Tag - writes "<" name ">".
  void Tag(std::u16string_view name) {
    out_ += u'<';
    out_ += name;
    out_ += u'>';
  }

  // SizeTag - the font tag for the current size step.
  void SizeTag() {
    if (size_ == 0) {
      Tag(u"/font><font");
    } else {
      const std::string n = (size_ > 0 ? "+" : "") + std::to_string(size_);
      Tag(u"font size='" + platform::text::W(n) + u"'");
    }
  }

  // Command - translates one command (the text between "<" and ">").
  void Command(std::u16string_view raw) {
    std::u16string name;
    for (size_t i = 0; i < raw.size() && name.size() < kMaxCommand; ++i) name += LowerAscii(raw[i]);
    if (name == u"param") {
      in_param_ = true;
      param_font_ = pending_font_ != nullptr;
      if (param_font_) {
        out_ += u'<';
        out_ += pending_font_;
        out_ += u"='";
      }
      pending_font_ = nullptr;
      return;
    }
    if (name == u"/param") {
      if (param_font_) out_ += u"'>";
      in_param_ = false;
      param_font_ = false;
      return;
    }
    if (in_param_) {
      // A command inside a parameter is parameter text.
      Text(u'<');
      for (char16_t c : name) Text(c);
      Text(u'>');
      return;
    }
    static const struct {
      std::u16string_view enriched;
      std::u16string_view html;
    } kSimple[] = {
        {u"bold", u"b"},     {u"italic", u"i"},           {u"underline", u"u"},
        {u"fixed", u"tt"},   {u"excerpt", u"blockquote"}, {u"center", u"center"},
        {u"nofill", u"pre"},
    };
    const bool closing = name.starts_with(u'/');
    const std::u16string_view bare = closing ? std::u16string_view(name).substr(1) : name;
    for (const auto& s : kSimple) {
      if (bare != s.enriched) continue;
      if (bare == u"nofill") nofill_ += closing ? (nofill_ > 0 ? -1 : 0) : 1;
      Tag((closing ? u"/" : u"") + std::u16string(s.html));
      return;
    }
    if (name == u"fontfamily") {
      pending_font_ = u"font face";
    } else if (name == u"color") {
      pending_font_ = u"font color";
    } else if (name == u"/fontfamily" || name == u"/color") {
      Tag(u"/font");
    } else if (name == u"bigger" || name == u"smaller") {
      size_ += name == u"bigger" ? 1 : -1;
      SizeTag();
    } else if (name == u"/bigger" || name == u"/smaller") {
      size_ += name == u"/bigger" ? -1 : 1;
      Tag(u"/font");
    } else {
      // Unknown commands stay in the HTML as inert "<?name>" markup, their name reduced to
      // characters that cannot end or open markup.
      std::u16string safe = u"?";
      for (char16_t c : name)
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'/')
          safe += c;
      Tag(safe);
    }
  }

  std::u16string_view text_;
  std::u16string out_;
  const char16_t* pending_font_ = nullptr;
  bool in_param_ = false;
  bool param_font_ = false;
  int nofill_ = 0;
  int size_ = 0;
  int line_breaks_ = 0;
};

}  // namespace

// EnrichedTextToHtml - see the header.
std::u16string EnrichedTextToHtml(std::u16string_view enriched) {
  return EnrichedConverter(enriched).Run();
}

bool EnrichedTextToHtml(char16_t* out, size_t size, const char16_t* enriched, bool append) {
  if (enriched == nullptr) return false;
  return CopyToBuffer(out, size, EnrichedTextToHtml(std::u16string_view(enriched)), append);
}

}  // namespace drelm::common
