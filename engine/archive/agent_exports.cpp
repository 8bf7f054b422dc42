// agent_exports.cpp - GetCopyToRecipient and GetADUserAttachmentListItem.
#include "engine/archive/agent_exports.h"

#include "engine/archive/export_buffer.h"
#include "engine/report/engine_log.h"
#include "engine/report/log_settings.h"

namespace drelm::engine::archive {

using report::LogLine;

int32_t GetCopyToRecipient(char16_t* buffer, uint32_t size, int32_t mode) {
  ClearBuffer(buffer, size);
  const auto settings = report::CurrentLogSettings();
  const std::u16string& address = settings->sendCopyEmail;
  if (settings->sendCopy != mode || address.empty()) return 0;
  if (buffer != nullptr && size > 0 && !CopyWhole(buffer, size, address))
    LogLine(1, "The copy-to address '%ls' does not fit its buffer (%u)", address.c_str(), size);
  return static_cast<int32_t>(address.size());
}

int32_t GetADUserAttachmentListItem(int32_t index, insert::MailDetails* const* details,
                                    char16_t* path, uint32_t pathSize, char16_t* contentId,
                                    uint32_t contentIdSize) {
  ClearBuffer(path, pathSize);
  ClearBuffer(contentId, contentIdSize);
  if (details == nullptr || *details == nullptr || index < 0 || path == nullptr ||
      pathSize == 0 || contentId == nullptr || contentIdSize == 0)
    return 1;
  const auto& images = (*details)->directoryImages;
  if (static_cast<size_t>(index) >= images.size()) return 1;
  const insert::DirectoryImage& image = images[static_cast<size_t>(index)];
  if (image.path.empty()) {
    LogLine(1, "Attachment at index %d has no file name", index);
    return 1;
  }
  if (!CopyWhole(path, pathSize, image.path) ||
      !CopyWhole(contentId, contentIdSize, image.contentId)) {
    LogLine(1, "Attachment at index %d does not fit its buffers (%u, %u)", index, pathSize,
            contentIdSize);
    ClearBuffer(path, pathSize);
    ClearBuffer(contentId, contentIdSize);
    return 1;
  }
  return 0;
}

}  // namespace drelm::engine::archive
