// tnef_attachments.cpp - adding a file as a TNEF attachment and removing attachments by name.
//
// An added attachment is appended after every other component as the run that Outlook writes:
// rendering data, title, the two dates, the data and the property block. When any step fails
// the components already appended are taken away again, so the stream is never left holding
// half an attachment.
#include <uuid/uuid.h>

#include <algorithm>
#include <fstream>
#include <new>

#include "engine/tnef/tnef.h"
#include "engine/tnef/tnef_internal.h"
#include "platform/text/utf.h"

namespace drelm::engine::tnef {

using detail::AppendLe16;
using detail::AppendLe32;
using detail::Log;

namespace {

constexpr size_t kMaxNameLength = 260;
constexpr uint64_t kFiletimeNever = 0x0CB34557A3DD4000ull;  // 1 January 4501, 00:00

// FileNamePart - what follows the path's last "/" or "\".
std::string_view FileNamePart(std::string_view path) noexcept {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Extension - the file name's text from its last "." on ("" when it has none).
std::string_view Extension(std::string_view path) noexcept {
  const std::string_view name = FileNamePart(path);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::vector<uint8_t> Utf16Z(std::u16string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  for (char16_t c : text) AppendLe16(out, c);
  AppendLe16(out, 0);
  return out;
}

std::vector<uint8_t> TnefDateBytes(std::chrono::system_clock::time_point when) {
  const auto days = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(when - days)};
  const std::chrono::weekday weekday{days};
  std::vector<uint8_t> out;
  for (unsigned v : {static_cast<unsigned>(static_cast<int>(ymd.year())),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     static_cast<unsigned>(hms.hours().count()),
                     static_cast<unsigned>(hms.minutes().count()),
                     static_cast<unsigned>(hms.seconds().count()), weekday.c_encoding()})
    AppendLe16(out, static_cast<uint16_t>(v));
  return out;
}

// Filetime - 100-nanosecond intervals since 1601, as 8 little-endian bytes.
std::vector<uint8_t> Filetime(std::chrono::system_clock::time_point when) {
  constexpr int64_t kEpochOffset = 116444736000000000ll;
  const int64_t ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() / 100 +
      kEpochOffset;
  std::vector<uint8_t> out;
  AppendLe32(out, static_cast<uint32_t>(static_cast<uint64_t>(ticks)));
  AppendLe32(out, static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32));
  return out;
}

std::array<uint8_t, 16> NewUuid(const TnefHooks& hooks) {
  if (hooks.newUuid) return hooks.newUuid();
  uuid_t id;
  uuid_generate(id);
  std::array<uint8_t, 16> out;
  std::copy_n(id, 16, out.begin());
  return out;
}

// PropertyBlock - the attachment's property block, in the order Outlook writes it.
bool BuildPropertyBlock(std::vector<uint8_t>& block, const TnefStream& stream, uint32_t dataSize,
                        std::u16string_view name, std::u16string_view mimeType,
                        std::u16string_view contentId) {
  const auto now = stream.hooks.now();
  const std::vector<uint8_t> time = Filetime(now);
  const std::array<uint8_t, 16> recordKey = NewUuid(stream.hooks);
  const size_t dot = name.rfind(u'.');
  const std::u16string_view extension = dot == std::u16string_view::npos ? u"" : name.substr(dot);
  const std::vector<uint8_t> nameText = Utf16Z(name), extensionText = Utf16Z(extension),
                             emptyText = Utf16Z(u""), mimeText = Utf16Z(mimeType),
                             contentIdText = Utf16Z(contentId);
  std::vector<uint8_t> never;
  AppendLe32(never, static_cast<uint32_t>(kFiletimeNever));
  AppendLe32(never, static_cast<uint32_t>(kFiletimeNever >> 32));
  const uint32_t attachSize = dataSize + 90;
  const uint32_t attachNumber = stream.attachmentCount + 1;
  const uint32_t zero = 0, one = 1, four = 4, noPosition = 0xFFFFFFFFu;
  const uint8_t no = 0;

  struct Entry {
    uint16_t type, id;
    const void* value;
    size_t size;
  };
  const Entry entries[] = {
      {kPtLong, 0x0E20, &attachSize, 4},
      {kPtLong, 0x0E21, &attachNumber, 4},
      {kPtLong, 0x0FF7, &zero, 4},
      {kPtBinary, 0x0FF9, recordKey.data(), recordKey.size()},
      {kPtUnicode, 0x3001, nameText.data(), nameText.size()},
      {kPtSysTime, 0x3007, time.data(), 8},
      {kPtSysTime, 0x3008, time.data(), 8},
      {kPtBinary, 0x3702, nullptr, 0},
      {kPtUnicode, 0x3703, extensionText.data(), extensionText.size()},
      {kPtUnicode, 0x3704, emptyText.data(), emptyText.size()},
      {kPtLong, 0x3705, &one, 4},
      {kPtUnicode, 0x3707, nameText.data(), nameText.size()},
      {kPtLong, 0x370B, &noPosition, 4},
      {kPtUnicode, 0x370E, mimeText.data(), mimeText.size()},
      {kPtUnicode, 0x3712, contentIdText.data(), contentIdText.size()},
      {kPtLong, 0x3714, &four, 4},
      {kPtLong, 0x7FFA, &zero, 4},
      {kPtSysTime, 0x7FFB, never.data(), 8},
      {kPtSysTime, 0x7FFC, never.data(), 8},
      {kPtLong, 0x7FFD, &zero, 4},
      {kPtBoolean, 0x7FFE, &no, 1},
      {kPtBoolean, 0x7FFF, &no, 1},
  };
  size_t used = 0;
  for (const Entry& e : entries)
    if (TnefAppendProperty(&block, &used, e.type, e.id, e.value, static_cast<uint32_t>(e.size)) != kTnefOk)
      return false;
  block.resize(used);
  return true;
}

// ContainsUtf16 - whether data holds text as UTF-16LE at an even offset, ignoring ASCII case.
bool ContainsUtf16(const std::vector<uint8_t>& data, std::u16string_view text) noexcept {
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  const size_t bytes = text.size() * 2;
  if (text.empty() || data.size() < bytes) return false;
  for (size_t at = 0; at + bytes <= data.size(); at += 2) {
    size_t i = 0;
    while (i < text.size() &&
           fold(static_cast<char16_t>(detail::Le16(&data[at + 2 * i]))) == fold(text[i]))
      ++i;
    if (i == text.size()) return true;
  }
  return false;
}

}  // namespace

std::u16string_view TnefMimeType(std::string_view extension) noexcept {
  static constexpr struct {
    std::string_view extension;
    std::u16string_view type;
  } kTable[] = {{"gif", u"image/gif"},   {"jpg", u"image/jpeg"},  {"jpeg", u"image/jpeg"},
                {"tif", u"image/tiff"},  {"tiff", u"image/tiff"}, {"png", u"image/png"},
                {"bmp", u"image/bmp"}};
  for (const auto& row : kTable) {
    if (row.extension.size() != extension.size()) continue;
    bool same = true;
    for (size_t i = 0; i < extension.size() && same; ++i)
      same = (extension[i] | 0x20) == row.extension[i];
    if (same) return row.type;
  }
  return u"application/octet-stream";
}

int TnefAddFileAttachment(TnefStream& stream, const std::string& path, std::u16string_view name,
                          std::u16string_view contentId) {
  if (stream.components.empty()) return kTnefNoComponents;
  if (path.empty()) return kTnefNoFile;
  std::ifstream file(path, std::ios::binary);
  if (!file) return kTnefNoFile;
  std::vector<uint8_t> data;
  try {
    char piece[4096];
    while (file.read(piece, sizeof piece) || file.gcount() > 0)
      data.insert(data.end(), piece, piece + file.gcount());
  } catch (const std::bad_alloc&) {
    return kTnefWriteMemory;
  }
  if (data.empty() || data.size() > UINT32_MAX - 1024) return kTnefWriteMemory;

  const std::string_view extension = Extension(path);
  std::u16string attachmentName =
      name.empty() ? platform::text::AnsiToWide(FileNamePart(path))
                   : std::u16string(name) + platform::text::AnsiToWide(extension);
  if (attachmentName.size() > kMaxNameLength) attachmentName.resize(kMaxNameLength);
  const std::u16string_view mimeType =
      TnefMimeType(extension.empty() ? extension : extension.substr(1));

  const size_t before = stream.components.size();
  const uint32_t countBefore = stream.componentCount;
  auto add = [&](uint32_t id, const std::vector<uint8_t>& bytes) {
    return TnefAddComponent(stream, -1, kLevelAttachment, id, bytes.data(),
                            static_cast<uint32_t>(bytes.size())) != 0;
  };
  bool ok = false;
  try {
    std::vector<uint8_t> rendering;
    AppendLe16(rendering, 1);
    AppendLe32(rendering, 0xFFFFFFFFu);
    AppendLe16(rendering, 0xFFFF);
    AppendLe16(rendering, 0xFFFF);
    AppendLe32(rendering, 0);
    const std::vector<uint8_t> date = TnefDateBytes(stream.hooks.now());
    std::vector<uint8_t> properties;
    // The title carries the name too (Outlook writes it so, and readers that go by the
    // title alone would otherwise save the file without a name).
    std::string title = platform::text::WideToAnsi(attachmentName);
    std::vector<uint8_t> titleBytes(title.begin(), title.end());
    titleBytes.push_back(0);
    ok = add(attAttachRendData, rendering) && add(attAttachTitle, titleBytes) &&
         add(attAttachCreateDate, date) && add(attAttachModifyDate, date) &&
         add(attAttachData, data) &&
         BuildPropertyBlock(properties, stream, static_cast<uint32_t>(data.size()),
                            attachmentName, mimeType, contentId) &&
         add(attAttachment, properties);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    stream.components.resize(before);
    stream.componentCount = countBefore;
    Log(stream, 1, u"TN:Failed to add the attachment '%ls'", attachmentName.c_str());
    return kTnefAddAttachmentFailed;
  }
  return static_cast<int>(++stream.attachmentCount);
}

int TnefRemoveAttachments(TnefStream& stream, std::u16string_view prefix, int option) {
  int removed = 0;
  std::vector<TnefComponent>& list = stream.components;
  size_t i = 0;
  while (i < list.size()) {
    if (list[i].id != attAttachRendData) {
      ++i;
      continue;
    }
    bool title = false, created = false, modified = false, data = false;
    size_t end = i + 1;
    for (; end < list.size(); ++end) {
      const uint32_t id = list[end].id;
      if (id == attAttachment || id == attAttachRendData || list[end].level != kLevelAttachment) break;
      title |= id == attAttachTitle;
      created |= id == attAttachCreateDate;
      modified |= id == attAttachModifyDate;
      data |= id == attAttachData;
    }
    if (end >= list.size() || list[end].id != attAttachment || !data ||
        !ContainsUtf16(list[end].data, prefix)) {
      i = end;
      continue;
    }
    if (!title || !created || !modified)
      Log(stream, 1, u"TN:Attachment components were missing (%X %X %X)", title ? 1u : 0u,
          created ? 1u : 0u, modified ? 1u : 0u);
    const size_t count = end + 1 - i;
    list.erase(list.begin() + static_cast<ptrdiff_t>(i), list.begin() + static_cast<ptrdiff_t>(end + 1));
    if (stream.indexedComponent != SIZE_MAX && stream.indexedComponent > end) {
      stream.indexedComponent -= count;
    } else if (stream.indexedComponent != SIZE_MAX && stream.indexedComponent >= i) {
      // The indexed property block went with the attachment: its index points nowhere now.
      stream.index.clear();
      stream.indexedComponent = SIZE_MAX;
    }
    stream.componentCount -= static_cast<uint32_t>(count);
    if (stream.attachmentCount) --stream.attachmentCount;
    ++removed;
    if (option == 0) break;
  }
  return removed;
}

}  // namespace drelm::engine::tnef
