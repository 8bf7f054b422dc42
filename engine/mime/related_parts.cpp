// related_parts.cpp - related image parts and the HTML alternative.
#include "engine/mime/related_parts.h"

#include "engine/mime/part_text.h"

namespace drelm::engine::mime {
namespace {

// NewMultipart - an empty "multipart/SUBTYPE".
GObjectPtr<GMimeMultipart> NewMultipart(const char* subtype) {
  return GObjectPtr<GMimeMultipart>(g_mime_multipart_new_with_subtype(subtype));
}


}  // namespace

GMimePart* AddRelatedPart(MimeMessage& message, GMimeObject* body, const RelatedPart& related) {
  const std::optional<PartPlace> place = FindPlace(message, body);
  if (!place || message.Damaged()) return nullptr;

  const std::string type(related.mediaType);
  const size_t slash = type.find('/');
  GObjectPtr<GMimePart> part(g_mime_part_new_with_type(
      type.substr(0, slash).c_str(), slash == std::string::npos ? "octet-stream"
                                                                : type.substr(slash + 1).c_str()));
  GObjectPtr<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(related.bytes.data(), related.bytes.size()));
  GObjectPtr<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), content.get());
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  const std::string contentId(related.contentId), fileName(related.fileName);
  g_mime_object_set_content_id(GMIME_OBJECT(part.get()), contentId.c_str());
  g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_INLINE);
  g_mime_part_set_filename(part.get(), fileName.c_str());
  // The message holds its own reference to the part once it is added, so the pointer handed
  // back outlives this function's one.
  GMimePart* const added = part.get();

  if (place->parent && MediaType(GMIME_OBJECT(place->parent)) == "multipart/related") {
    g_mime_multipart_add(place->parent, GMIME_OBJECT(added));
    message.MarkChanged();
    return added;
  }
  GObjectPtr<GMimeMultipart> wrapper = NewMultipart("related");
  const std::string bodyType = MediaType(body);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(wrapper.get()), "type", bodyType.c_str());
  g_mime_multipart_add(wrapper.get(), body);
  g_mime_multipart_add(wrapper.get(), GMIME_OBJECT(part.get()));
  if (!ReplacePart(message, body, GMIME_OBJECT(wrapper.get()))) return nullptr;
  return added;
}

bool AddHtmlAlternative(MimeMessage& message, GMimePart* text, std::u16string_view html) {
  if (!FindPlace(message, GMIME_OBJECT(text))) return false;
  GObjectPtr<GMimePart> htmlPart(g_mime_part_new_with_type("text", "html"));
  SetPartText(htmlPart.get(), html, message.LineBreak());
  GObjectPtr<GMimeMultipart> alternative = NewMultipart("alternative");
  g_mime_multipart_add(alternative.get(), GMIME_OBJECT(text));
  g_mime_multipart_add(alternative.get(), GMIME_OBJECT(htmlPart.get()));
  return ReplacePart(message, GMIME_OBJECT(text), GMIME_OBJECT(alternative.get()));
}

}  // namespace drelm::engine::mime
