// directory_images.h - the picture files of one message's directory photo fields.
//
// A photo field of an HTML disclaimer ("Photo", "Thumbnail logo", "Thumbnail photo") becomes a
// "cid:" link, and the picture travels as an image part that the body layer attaches from a
// file. The files hold personal data, so each is created new and private (mode 0600, never an
// existing name, never a link followed), and the owner removes every file it made when it is
// destroyed: after the message, whether it was delivered, failed or was thrown out. The body
// layer may remove a file earlier once it has attached it; a file already gone is no error.
//
// File names begin with the engine's image prefix "qe4bf5401" and end in "a.jpg", so later
// passes know the parts for the engine's own; content ids are "qe4bf5401@%x%x-a%d" (CRC-32 of
// the path's UTF-16 bytes, tick count, running number) and fit 31 characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/insert/insert_types.h"

namespace drelm::engine::fields {

// DirectoryImageFiles - owner of the picture files made for one message.
class DirectoryImageFiles {
 public:
  explicit DirectoryImageFiles(std::string folder) : folder_(std::move(folder)) {}
  DirectoryImageFiles(const DirectoryImageFiles&) = delete;
  DirectoryImageFiles& operator=(const DirectoryImageFiles&) = delete;
  ~DirectoryImageFiles();

  // Create - a new file in the folder holding bytes, and its content id; nullopt when the file
  // could not be made or written (logged; nothing is left behind).
  [[nodiscard]] std::optional<insert::DirectoryImage> Create(std::span<const uint8_t> bytes,
                                                             insert::InsertSink& sink);

  // Count - the files made so far.
  [[nodiscard]] size_t Count() const noexcept { return paths_.size(); }

 private:
  std::string folder_;
  std::vector<std::string> paths_;
};

}  // namespace drelm::engine::fields
