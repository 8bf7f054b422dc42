// plain_text_html.cpp - CreateHTMLFromPlainText.
#include "engine/archive/plain_text_html.h"

#include "common/disclaimer/disclaimer_text.h"
#include "engine/archive/export_buffer.h"
#include "engine/report/engine_log.h"
#include "platform/text/utf.h"

namespace drelm::engine::archive {

namespace {

constexpr std::u16string_view kBreak = u"<BR>";

// LineEndAt - the length of the line end at pos: 2 for CR LF, 1 for a lone CR or LF, else 0.
size_t LineEndAt(std::u16string_view text, size_t pos) noexcept {
  if (text[pos] == u'\r') return pos + 1 < text.size() && text[pos + 1] == u'\n' ? 2 : 1;
  return text[pos] == u'\n' ? 1 : 0;
}

}  // namespace

std::u16string CreateHTMLFromPlainText(std::u16string_view text) {
  std::u16string out(kPlainTextHtmlHead);
  out.reserve(out.size() + text.size() + text.size() / 8 + kPlainTextHtmlTail.size());
  size_t line = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = LineEndAt(text, pos);
    if (end == 0) {
      ++pos;
      continue;
    }
    out += common::EscapeHtmlText(text.substr(line, pos - line));
    out += kBreak;
    out += text.substr(pos, end);
    pos += end;
    line = pos;
  }
  out += common::EscapeHtmlText(text.substr(line));
  out += kPlainTextHtmlTail;
  return out;
}

int32_t CreateHTMLFromPlainText(char16_t* output, uint32_t size, const char16_t* text) {
  ClearBuffer(output, size);
  if (output == nullptr || size == 0 || text == nullptr) return 1;
  try {
    const std::u16string html =
        CreateHTMLFromPlainText(std::u16string_view(text, platform::text::WideLength(text)));
    if (!CopyWhole(output, size, html)) {
      report::LogLine(2, "The HTML of a plain-text body does not fit its buffer (%u of %u)",
                      static_cast<unsigned>(html.size() + 1), size);
      return 1;
    }
    return 0;
  } catch (...) {
    ClearBuffer(output, size);
    return 1;
  }
}

}  // namespace drelm::engine::archive
