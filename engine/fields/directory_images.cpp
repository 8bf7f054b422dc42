// directory_images.cpp - making, naming and removing the photo files.
#include "engine/fields/directory_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "common/checksum.h"
#include "engine/config/disclaimer_forms.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::fields {
namespace {

using platform::text::FormatString;
using platform::text::W;

// TickCount - milliseconds of the monotonic clock, as a 32-bit count.
uint32_t TickCount() noexcept {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// WriteAll - writes every byte, going on after interruptions; the bytes written.
size_t WriteAll(int fd, std::span<const uint8_t> bytes) noexcept {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

// ~DirectoryImageFiles - every file made for the message goes, attached or not.
DirectoryImageFiles::~DirectoryImageFiles() {
  for (const std::string& path : paths_) unlink(path.c_str());
}

// Create - mkstemps picks a name nobody holds and creates it with O_EXCL and mode 0600, so two
// messages (or two engines) never share a file and no planted link is followed.
std::optional<insert::DirectoryImage> DirectoryImageFiles::Create(std::span<const uint8_t> bytes,
                                                                  insert::InsertSink& sink) {
  std::string path = folder_;
  if (!path.empty() && path.back() != '/') path += '/';
  path += platform::text::Utf16ToUtf8(config::kEmbeddedImagePrefix);
  path += "XXXXXXa.jpg";
  if (folder_.empty() || path.size() > insert::DirectoryImage::kMaxPath) {
    sink.LogMsg(2, FormatString(u"Failed to create the AD image '%ls' (%d)", W(path).c_str(),
                                ENAMETOOLONG));
    return std::nullopt;
  }
  const int fd = mkstemps(path.data(), 5);
  if (fd < 0) {
    sink.LogMsg(2, FormatString(u"Failed to create the AD image '%ls' (%d)", W(path).c_str(), errno));
    return std::nullopt;
  }
  const size_t written = WriteAll(fd, bytes);
  const int writeError = errno;
  const bool closed = close(fd) == 0;
  if (written != bytes.size() || !closed) {
    sink.LogMsg(1, FormatString(u"Failed to write the image to '%ls' (%d %d/%d)", W(path).c_str(),
                                closed ? writeError : errno, static_cast<int>(written),
                                static_cast<int>(bytes.size())));
    unlink(path.c_str());
    return std::nullopt;
  }
  paths_.push_back(path);
  insert::DirectoryImage image;
  image.path = W(path);
  const uint32_t crc = common::Crc32(image.path.data(), image.path.size() * sizeof(char16_t));
  image.contentId = FormatString(u"%ls@%x%x-a%d", config::kEmbeddedImagePrefix, crc, TickCount(),
                                 static_cast<int>(paths_.size() - 1));
  return image;
}

}  // namespace drelm::engine::fields
