// html_markers.cpp - writing the disclaimer markers and repairing document tags.
#include "engine/insert/html_markers.h"

#include "engine/insert/insert_text.h"

namespace drelm::engine::insert {
namespace {

// AfterTag - the position after the ">" that closes the tag at at, or npos.
size_t AfterTag(std::u16string_view text, size_t at) {
  const size_t greater = text.find(u'>', at);
  return greater == std::u16string_view::npos ? greater : greater + 1;
}

}  // namespace

// InsertTaggedHtmlDisclaimer - the markers are fixed text around the disclaimer.
size_t InsertTaggedHtmlDisclaimer(std::u16string& out, std::u16string_view text,
                                  const InsertSettings& settings) {
  const size_t before = out.size();
  const std::u16string_view tag = settings.EffectiveUniqueTag();
  switch (settings.useTaggedDisclaimers) {
    case 0:
      out.append(Cat(u"\r\n", kCommentBegin, tag, kCommentClose, u"\r\n\r\n"));
      out.append(text);
      out.append(Cat(u"\r\n", kCommentEnd, tag, kCommentClose, u"\r\n<br>\r\n"));
      break;
    case 2:
      out.append(Cat(u"\r\n<div id=\"", kElementTag, tag, u"\">\r\n\r\n"));
      out.append(text);
      out.append(u"\r\n</div>\r\n\r\n");
      break;
    default:
      out.append(text);
      break;
  }
  return out.size() - before;
}

// FixHtmlBody - the opening tags go in front (a missing body tag after the head when the
// document has one), the closing tags behind (a missing "</body>" before "</html>").
size_t FixHtmlBody(std::u16string& body, uint32_t flags, InsertSink& sink) {
  if ((flags & kFixDocumentTags) == 0) return 0;
  const size_t before = body.size();
  const size_t html = FindOpeningTag(body, u"<html");
  const bool hasBody = FindOpeningTag(body, u"<body") != std::u16string_view::npos;
  const bool hasBodyEnd = FindNoCase(body, u"</body>") != std::u16string_view::npos;
  const size_t htmlEnd = FindNoCase(body, u"</html>");

  if (!hasBodyEnd) {
    if (htmlEnd != std::u16string_view::npos) {
      body.insert(htmlEnd, u"</body>");
    } else {
      body.append(u"</body>");
    }
  }
  if (htmlEnd == std::u16string_view::npos) body.append(u"</html>");
  if (!hasBody) {
    size_t at = 0;
    if (html != std::u16string_view::npos) {
      const size_t headEnd = FindNoCase(body, u"</head>");
      at = headEnd != std::u16string_view::npos ? headEnd + 7 : AfterTag(body, html);
      if (at == std::u16string_view::npos) at = 0;
    }
    body.insert(at, u"<body>");
  }
  if (html == std::u16string_view::npos) body.insert(0, u"<html>");
  const size_t added = body.size() - before;
  if (added > 0) sink.LogMsg(3, u"Fixed the HTML body");
  return added;
}

}  // namespace drelm::engine::insert
