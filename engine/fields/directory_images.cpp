// directory_images.cpp - making, naming and removing the photo files.
#include "engine/fields/directory_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "common/codecs/checksum.h"
#include "engine/config/disclaimer_forms.h"
#include "engine/report/unique_file.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::fields {
namespace {

using platform::text::FormatString;
using platform::text::W;

// The photo files end in "a.jpg"; the unique-file rule puts at most "-" and 16 hex digits
// between the prefix and it.
constexpr char kImageExtension[] = "a.jpg";
constexpr size_t kLongestUniqueSuffix = 17;

// TickCount - milliseconds of the monotonic clock, as a 32-bit count.
uint32_t TickCount() noexcept {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// WriteAll - writes every byte, going on after interruptions; the bytes written (the log line
// of a short write names them).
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

// Create - the shared unique-file rule makes the file: a name nobody holds, created with O_EXCL
// and mode 0600, so two messages (or two engines) never share a file and no planted link is
// followed.
std::optional<insert::DirectoryImage> DirectoryImageFiles::Create(std::span<const uint8_t> bytes,
                                                                  insert::InsertSink& sink) {
  const std::string base = platform::text::Utf16ToUtf8(config::kEmbeddedImagePrefix);
  std::string longest = folder_;
  if (!longest.empty() && longest.back() != '/') longest += '/';
  longest += base + std::string(kLongestUniqueSuffix, 'X') + kImageExtension;
  if (folder_.empty() || longest.size() > insert::DirectoryImage::kMaxPath) {
    sink.LogMsg(2, FormatString(u"Failed to create the AD image '%ls' (%d)", W(longest).c_str(),
                                ENAMETOOLONG));
    return std::nullopt;
  }
  std::optional<report::UniqueFile> file =
      report::CreateUniqueFile(folder_, base, kImageExtension);
  if (!file) {
    sink.LogMsg(2, FormatString(u"Failed to create the AD image '%ls' (%d)",
                                W(folder_ + '/' + base + kImageExtension).c_str(), errno));
    return std::nullopt;
  }
  const std::string path = file->path();
  const size_t written = WriteAll(file->fd(), bytes);
  const int writeError = errno;
  const bool closed = file->Close();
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
