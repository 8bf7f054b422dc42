// mime_message.cpp - parsing, the bounded walk, tree edits and serialisation.
#include "engine/mime/mime_message.h"

#include <algorithm>
#include <cctype>

#include "engine/util/worker_control.h"

namespace drelm::engine::mime {
namespace {

// HeaderLinesEndInCrLf - true when the first line of the header ends with CR LF.
bool HeaderLinesEndInCrLf(std::string_view bytes) {
  const size_t lf = bytes.find('\n');
  return lf != std::string_view::npos && lf > 0 && bytes[lf - 1] == '\r';
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Walk - one level of WalkParts; parts counts every part visited so far.
bool Walk(GMimeObject* part, GMimeMultipart* parent, size_t depth, size_t& parts,
          const PartVisitor& visit, bool& stopped) {
  if (depth >= kMaxMimeDepth || ++parts > kMaxMimeParts) return false;
  util::CheckWorkerSuspension();
  if (!visit(part, parent, depth)) {
    stopped = true;
    return true;
  }
  if (!GMIME_IS_MULTIPART(part)) return true;
  GMimeMultipart* multipart = GMIME_MULTIPART(part);
  // The count is read on each round: a visitor may remove parts that it has already seen.
  for (int i = 0; i < g_mime_multipart_get_count(multipart) && !stopped; ++i) {
    if (!Walk(g_mime_multipart_get_part(multipart, i), multipart, depth + 1, parts, visit, stopped))
      return false;
  }
  return true;
}

// NoteDamage - the parser's warning callback: flags the issues that mean GMime skipped or
// guessed at part of the input.
void NoteDamage(gint64, GMimeParserWarning code, const gchar*, gpointer damaged) {
  switch (code) {
    case GMIME_CRIT_INVALID_HEADER_NAME:
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
    case GMIME_CRIT_NESTING_OVERFLOW:
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
    case GMIME_WARN_PART_WITHOUT_CONTENT:
      *static_cast<bool*>(damaged) = true;
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<MimeMessage> MimeMessage::Parse(std::string_view bytes) {
  message::EnsureGMime();
  MimeMessage result;
  result.original_.assign(bytes);
  result.crlf_ = HeaderLinesEndInCrLf(bytes);
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(
      result.original_.data(), result.original_.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_warning_callback(options, NoteDamage, &result.damaged_);
  result.message_.reset(g_mime_parser_construct_message(parser.get(), options));
  g_mime_parser_options_free(options);
  if (!result.message_) return std::nullopt;
  if (!g_mime_message_get_mime_part(result.message_.get())) {
    // A message with no body at all still gets an empty text part to work on.
    GObjectPtr<GMimePart> empty(g_mime_part_new());
    g_mime_message_set_mime_part(result.message_.get(), GMIME_OBJECT(empty.get()));
  }
  return result;
}

GMimeObject* MimeMessage::Root() const noexcept {
  return g_mime_message_get_mime_part(message_.get());
}

void MimeMessage::SetRoot(GMimeObject* part) {
  g_mime_message_set_mime_part(message_.get(), part);
  MarkChanged();
}

void MimeMessage::MarkChanged() {
  // A message that had no MIME headers gets them with its first edit; its parts now say MIME.
  if (!changed_ && !g_mime_object_get_header(GMIME_OBJECT(message_.get()), "MIME-Version"))
    g_mime_object_set_header(GMIME_OBJECT(message_.get()), "MIME-Version", "1.0", nullptr);
  changed_ = true;
}

std::string MimeMessage::Serialise() const {
  if (!changed_) return original_;
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(
      options, crlf_ ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
  GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(message_.get()), options, out.get());
  g_mime_format_options_free(options);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string MediaType(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (!type) return "text/plain";
  message::GText text(g_mime_content_type_get_mime_type(type));
  return text ? Lower(text.get()) : std::string("text/plain");
}

std::string ContentTypeParameter(GMimeObject* part, const char* name) {
  const char* value = g_mime_object_get_content_type_parameter(part, name);
  return value ? std::string(value) : std::string();
}

std::optional<std::string> HeaderValue(GMimeObject* part, const char* name) {
  const char* value = g_mime_object_get_header(part, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool WalkParts(GMimeObject* root, const PartVisitor& visit) {
  size_t parts = 0;
  bool stopped = false;
  return Walk(root, nullptr, 0, parts, visit, stopped);
}

std::optional<PartPlace> FindPlace(const MimeMessage& message, GMimeObject* part) {
  if (part == message.Root()) return PartPlace{};
  std::optional<PartPlace> place;
  WalkParts(message.Root(), [&](GMimeObject* candidate, GMimeMultipart* parent, size_t) {
    if (candidate != part) return true;
    place = PartPlace{parent, g_mime_multipart_index_of(parent, candidate)};
    return false;
  });
  return place;
}

bool ReplacePart(MimeMessage& message, GMimeObject* part, GMimeObject* replacement) {
  if (message.Damaged()) return false;
  const std::optional<PartPlace> place = FindPlace(message, part);
  if (!place) return false;
  if (!place->parent) {
    message.SetRoot(replacement);
    return true;
  }
  // The multipart hands back its reference to the part it let go.
  GObjectPtr<GMimeObject> old(g_mime_multipart_replace(place->parent, place->index, replacement));
  message.MarkChanged();
  return true;
}

bool RemovePart(MimeMessage& message, GMimeObject* part) {
  if (message.Damaged()) return false;
  const std::optional<PartPlace> place = FindPlace(message, part);
  if (!place || !place->parent) return false;
  GObjectPtr<GMimeObject> old(g_mime_multipart_remove_at(place->parent, place->index));
  message.MarkChanged();
  return old != nullptr;
}

}  // namespace drelm::engine::mime
