// gmime_support.cpp - the one GMime initialisation and the header text decoder.
#include "engine/message/gmime_support.h"

#include <mutex>

namespace drelm::engine::message {

void EnsureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

namespace {

// ReleaseWrapper - frees a GByteArray made over bytes it does not own, leaving the bytes.
void ReleaseWrapper(gpointer array) {
  static_cast<void>(g_byte_array_free(static_cast<GByteArray*>(array), FALSE));
}

void DeleteString(gpointer text) { delete static_cast<std::string*>(text); }

// The keys of what a stream holds, made once: a key given as text is looked up under GLib's
// process-wide quark lock on every call, which the message threads would queue on.
GQuark WrapperKey() {
  static const GQuark key = g_quark_from_static_string("drelm-byte-array");
  return key;
}
GQuark BytesKey() {
  static const GQuark key = g_quark_from_static_string("drelm-bytes");
  return key;
}
void DeleteWideString(gpointer text) { delete static_cast<std::u16string*>(text); }

// AppendStream - the stream of StreamAppending: a GMimeStream whose writes go to a string.
struct AppendStream {
  GMimeStream parent;
  std::string* target;
  const std::function<bool(std::string&)>* spill;
};
struct AppendStreamClass {
  GMimeStreamClass parent;
};

G_DEFINE_TYPE(AppendStream, drelm_append_stream, GMIME_TYPE_STREAM)

ssize_t AppendWrite(GMimeStream* stream, const char* bytes, size_t size) {
  auto* appending = reinterpret_cast<AppendStream*>(stream);
  appending->target->append(bytes, size);
  stream->position += static_cast<gint64>(size);
  if (appending->spill != nullptr && !(*appending->spill)(*appending->target)) return -1;
  return static_cast<ssize_t>(size);
}
ssize_t AppendRead(GMimeStream*, char*, size_t) { return -1; }
int AppendDone(GMimeStream*) { return 0; }
gboolean AppendEos(GMimeStream*) { return TRUE; }
gint64 AppendSeek(GMimeStream*, gint64, GMimeSeekWhence) { return -1; }
gint64 AppendTell(GMimeStream* stream) { return stream->position; }
GMimeStream* AppendSubstream(GMimeStream*, gint64, gint64) { return nullptr; }

void drelm_append_stream_class_init(AppendStreamClass* type) {
  GMimeStreamClass* stream = GMIME_STREAM_CLASS(type);
  stream->read = AppendRead;
  stream->write = AppendWrite;
  stream->flush = AppendDone;
  stream->close = AppendDone;
  stream->eos = AppendEos;
  stream->reset = AppendDone;
  stream->seek = AppendSeek;
  stream->tell = AppendTell;
  stream->length = AppendTell;
  stream->substream = AppendSubstream;
}

void drelm_append_stream_init(AppendStream* stream) {
  stream->target = nullptr;
  stream->spill = nullptr;
}

}  // namespace

GMimeStream* StreamAppending(std::string* target,
                             const std::function<bool(std::string&)>* spill) {
  EnsureGMime();
  auto* stream = static_cast<AppendStream*>(g_object_new(drelm_append_stream_get_type(), nullptr));
  g_mime_stream_construct(GMIME_STREAM(stream), 0, -1);
  stream->target = target;
  stream->spill = spill;
  return GMIME_STREAM(stream);
}

GMimeStream* StreamOver(std::string_view bytes) {
  EnsureGMime();
  // The array wraps the bytes without owning them; the stream, told it does not own the
  // array, never frees it, and the stream's own data frees the wrapper alone when the last
  // reference to the stream (substreams hold one) goes.
  static constexpr guint8 kEmpty = 0;
  guint8* data = bytes.empty() ? const_cast<guint8*>(&kEmpty)
                               : reinterpret_cast<guint8*>(const_cast<char*>(bytes.data()));
  GByteArray* array = g_byte_array_new_take(data, bytes.size());
  GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array);
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
  g_object_set_qdata_full(G_OBJECT(stream), WrapperKey(), array, ReleaseWrapper);
  return stream;
}

GMimeStream* StreamHolding(std::string bytes) {
  auto* held = new std::string(std::move(bytes));
  GMimeStream* stream = StreamOver(*held);
  g_object_set_qdata_full(G_OBJECT(stream), BytesKey(), held, DeleteString);
  return stream;
}

GMimeStream* StreamHoldingStorage(std::u16string text, size_t size) {
  auto* held = new std::u16string(std::move(text));
  GMimeStream* stream = StreamOver(std::string_view(reinterpret_cast<const char*>(held->data()), size));
  g_object_set_qdata_full(G_OBJECT(stream), BytesKey(), held, DeleteWideString);
  return stream;
}

std::string DecodeHeaderText(std::string_view raw) {
  EnsureGMime();
  const std::string text(raw);
  GText decoded(g_mime_utils_header_decode_text(nullptr, text.c_str()));
  return decoded ? std::string(decoded.get()) : text;
}

}  // namespace drelm::engine::message
