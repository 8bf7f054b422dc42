// part_record.cpp - records on GMime objects, and what counts as changed.
#include "engine/mime/part_record.h"

#include <algorithm>

namespace drelm::engine::mime::detail {
namespace {

// Ties a record to a GMime object as qdata under one quark, and compares the object's present
// fields, content and children with that record to tell whether it has changed. Snapshot and
// SameFields share one field walk, so raw values are compared in the form they were taken. Dirty
// recurses through multipart children and only reads the records.
GQuark RecordQuark() {
  static const GQuark quark = g_quark_from_static_string("drelm-mime-part-record");
  return quark;
}

void DeleteRecord(gpointer record) { delete static_cast<PartRecord*>(record); }

}  // namespace

PartRecord* RecordOf(GMimeObject* object) noexcept {
  if (!object) return nullptr;
  return static_cast<PartRecord*>(g_object_get_qdata(G_OBJECT(object), RecordQuark()));
}

// The object owns the record and deletes it when finalised; attaching a second one deletes the
// first, so earlier references to it dangle.
PartRecord& AttachRecord(GMimeObject* object) {
  auto* record = new PartRecord();
  g_object_set_qdata_full(G_OBJECT(object), RecordQuark(), record, DeleteRecord);
  return *record;
}

namespace {

// ForEachField - visit(name, raw value) for each header field of object, in order, while it
// returns true; false when a visit said to stop.
template <class Visit>
bool ForEachField(GMimeObject* object, Visit visit) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  const int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    if (!visit(std::string_view(name ? name : ""), std::string_view(raw ? raw : ""))) return false;
  }
  return true;
}

int FieldCount(GMimeObject* object) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  return list ? g_mime_header_list_get_count(list) : 0;
}

}  // namespace

HeaderSnapshot Snapshot(GMimeObject* object) {
  HeaderSnapshot snapshot;
  ForEachField(object, [&](std::string_view name, std::string_view value) {
    snapshot.Add(name, value);
    return true;
  });
  return snapshot;
}

bool SameFields(GMimeObject* object, const HeaderSnapshot& snapshot) {
  // Equal counts keep snapshot[i++] below within range.
  if (static_cast<size_t>(FieldCount(object)) != snapshot.size()) return false;
  size_t i = 0;
  return ForEachField(object, [&](std::string_view name, std::string_view value) {
    const HeaderSnapshot::Field field = snapshot[i++];
    return field.name == name && field.value == value;
  });
}

bool Dirty(GMimeObject* object) {
  const PartRecord* record = RecordOf(object);
  // An object without a record was never given one by AttachRecord, so it counts as new.
  if (!record) return true;
  // Comes before any comparison: an unmapped or unsound object reports no change, even if its
  // fields differ or a child was swapped.
  if (!record->mapped || record->state != PartState::kSound) return false;
  if (!SameFields(object, record->headers)) return true;
  // Compares identity, not bytes: a new content object with equal data still counts as changed.
  if (GMIME_IS_PART(object)) return g_mime_part_get_content(GMIME_PART(object)) != record->content.get();
  if (!GMIME_IS_MULTIPART(object) || !record->childrenMapped) return false;
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  const int count = g_mime_multipart_get_count(multipart);
  if (static_cast<size_t>(count) != record->children.size()) return true;
  for (int i = 0; i < count; ++i) {
    GMimeObject* child = g_mime_multipart_get_part(multipart, i);
    // Position matters: with children A, B recorded, B, A differs at index 0. An unmoved child can
    // still be dirty itself, which makes its parents dirty too.
    if (child != record->children[static_cast<size_t>(i)].child.get() || Dirty(child)) return true;
  }
  return false;
}

}  // namespace drelm::engine::mime::detail
