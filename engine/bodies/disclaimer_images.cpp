// disclaimer_images.cpp - embedding and removing disclaimer pictures.
#include "engine/bodies/disclaimer_images.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/codecs/checksum.h"
#include "common/strings/strings.h"
#include "engine/message/mail_details.h"
#include "engine/mime/related_parts.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::bodies {
namespace {

using platform::text::FormatString;
using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

// FileNameOf - the text after the last "/" (or "\") of path.
std::u16string_view FileNameOf(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// ReadFile - the bytes of the file at path; nullopt when it cannot be read.
std::optional<std::string> ReadFile(std::u16string_view path) {
  std::ifstream in(Utf16ToUtf8(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::u16string EmbeddedImageName(std::u16string_view path) {
  const uint32_t crc = common::Crc32(path.data(), path.size() * sizeof(char16_t));
  std::u16string name = FormatString(u"qe4bf5401%Xie%d", crc, 0);
  const std::u16string_view file = FileNameOf(path);
  const size_t dot = file.rfind(u'.');
  name += dot == std::u16string_view::npos ? file : file.substr(dot);
  return name;
}

std::string_view ImageMediaType(std::u16string_view path) noexcept {
  const std::u16string_view file = FileNameOf(path);
  const size_t dot = file.rfind(u'.');
  std::string ext;
  if (dot != std::u16string_view::npos)
    for (char16_t c : file.substr(dot + 1)) ext += static_cast<char>(c < 0x80 ? std::tolower(c) : '?');
  if (ext == "gif") return "image/gif";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return "image/jpeg";
  if (ext == "bmp") return "image/bmp";
  return "application/octet-stream";
}

HResult EmbedImages(MimeMessage& message, GMimeObject* htmlPart, std::u16string_view path,
                    std::u16string_view contentId, BodyPass& pass, insert::InsertSink& sink) {
  const std::u16string pathText(path);
  const std::optional<std::string> bytes = ReadFile(path);
  const std::string id = Utf16ToUtf8(contentId.substr(0, insert::DirectoryImage::kMaxContentId));
  const std::string name = Utf16ToUtf8(EmbeddedImageName(path));
  GMimePart* part =
      bytes ? mime::AddRelatedPart(message, htmlPart, {*bytes, ImageMediaType(path), id, name})
            : nullptr;
  if (!part) {
    sink.LogMsg(2, FormatString(u"Failed to embed the image '%ls' into the message", pathText.c_str()));
    return insert::kEFail;
  }
  pass.added.insert(GMIME_OBJECT(part));
  sink.LogMsg(3, FormatString(u"Embedded image '%ls'", pathText.c_str()));
  return platform::text::kSOk;
}

bool RemoveEmbeddedImages(MimeMessage& message, const BodyPass& pass, insert::InsertSink& sink) {
  // Found first, removed after: the walk must not run over a multipart it is changing.
  std::vector<std::pair<GMimeObject*, std::string>> found;
  mime::WalkParts(message.Root(), [&](GMimeObject* part, GMimeMultipart* parent, size_t) {
    if (!parent || !GMIME_IS_PART(part) || pass.added.count(part)) return true;
    for (const char* header : {"Content-Type", "Content-Disposition"}) {
      const std::optional<std::string> value = mime::HeaderValue(part, header);
      if (value && common::StrFindNoCase(value->c_str(), message::kEngineImagePrefix.data())) {
        found.emplace_back(part, *value);
        break;
      }
    }
    return true;
  });
  bool removed = false;
  for (const auto& [part, value] : found) {
    const std::u16string text = Utf8ToUtf16(value);
    if (mime::RemovePart(message, part)) {
      sink.LogMsg(3, FormatString(u"Removed embedded image \"%ls", text.c_str()));
      removed = true;
    } else {
      sink.LogMsg(2, FormatString(u"Failed to remove the embedded image \"%ls' (%X)", text.c_str(),
                                  static_cast<uint32_t>(insert::kEFail)));
    }
  }
  return removed;
}

}  // namespace drelm::engine::bodies
