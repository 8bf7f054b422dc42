// tnef_read.cpp - the decode loop: signature, key, then one attribute after another.
//
// Each attribute's declared length is checked against what the source still holds before its
// data is allocated, so a truncated or hostile stream costs nothing but the check. A clean end
// of data between attributes ends the loop normally; anything else that stops it early leaves
// `partial` set, also when a lenient decode returns 0.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/tnef/tnef.h"
#include "engine/tnef/tnef_internal.h"

namespace drelm::engine::tnef {

using detail::Le16;
using detail::Le32;
using detail::Log;

namespace {

// MemorySource - a memory block read from its start.
class MemorySource final : public TnefSource {
 public:
  MemorySource(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool Open() override {
    position_ = 0;
    return data_ != nullptr || length_ == 0;
  }
  size_t Read(void* buffer, size_t length) override {
    const size_t n = std::min(length, length_ - position_);
    if (n) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
  }
  uint64_t Remaining() const override { return length_ - position_; }
  void Close() override {}

 private:
  const uint8_t* data_;
  size_t length_;
  size_t position_ = 0;
};

// FileSource - a file opened for binary reading.
class FileSource final : public TnefSource {
 public:
  explicit FileSource(std::string path) : path_(std::move(path)) {}
  ~FileSource() override { Close(); }
  bool Open() override {
    Close();
    file_ = std::fopen(path_.c_str(), "rb");
    if (!file_) return false;
    if (std::fseek(file_, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file_);
    if (size < 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
    remaining_ = static_cast<uint64_t>(size);
    return true;
  }
  size_t Read(void* buffer, size_t length) override {
    if (!file_) return 0;
    const size_t n = std::fread(buffer, 1, length, file_);
    remaining_ -= std::min<uint64_t>(n, remaining_);
    return n;
  }
  uint64_t Remaining() const override { return remaining_; }
  void Close() override {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  uint64_t remaining_ = 0;
};

// ReadExact - exactly length bytes or false.
bool ReadExact(TnefSource& source, void* buffer, size_t length) {
  return source.Read(buffer, length) == length;
}

// ReadComponents - the attribute loop; returns 0 at a clean end or the code that stopped it.
int ReadComponents(TnefSource& source, TnefStream& stream) {
  for (;;) {
    uint8_t level = 0;
    const size_t got = source.Read(&level, 1);
    if (got == 0) {
      if (source.Remaining() == 0) return kTnefEndOfStream;
      Log(stream, 1, u"TN:Error reading LVL");
      return kTnefReadError;
    }
    if (level != kLevelMessage && level != kLevelAttachment) {
      Log(stream, 1, u"TN:Component LVL error (%d)", static_cast<int>(level));
      return kTnefBadLevel;
    }
    uint8_t header[8];
    if (!ReadExact(source, header, 4)) {
      Log(stream, 1, u"TN:Error reading component type");
      return kTnefReadError;
    }
    if (!ReadExact(source, header + 4, 4)) {
      Log(stream, 1, u"TN:Error reading component size");
      return kTnefReadError;
    }
    const uint32_t id = Le32(header);
    const uint32_t length = Le32(header + 4);
    // The data and its checksum must be there before anything is allocated for them.
    if (uint64_t{length} + 2 > source.Remaining()) {
      Log(stream, 1, u"TN:Component 0x%X declares %u bytes but only %u remain", id, length,
          static_cast<unsigned>(std::min<uint64_t>(source.Remaining(), UINT32_MAX)));
      return kTnefReadError;
    }
    std::vector<uint8_t> data;
    try {
      data.resize(length);
    } catch (const std::bad_alloc&) {
      Log(stream, 1, u"TN:Failed to allocate the component data (%i,%i)", static_cast<int>(id),
          static_cast<int>(length));
      return kTnefReadMemory;
    }
    if (!ReadExact(source, data.data(), length)) {
      Log(stream, 1, u"TN:Unable to read component data");
      return kTnefReadError;
    }
    uint8_t sum[2];
    if (!ReadExact(source, sum, 2)) {
      Log(stream, 1, u"TN:Unable to read component checksum");
      return kTnefNoChecksum;
    }
    const uint16_t stored = Le16(sum);
    const uint16_t computed = detail::Checksum(data);
    if (stored != computed) {
      Log(stream, 1, u"TN:Checksum mismatch 0x%X:0x%X (possible data corruption or stack error)",
          static_cast<unsigned>(stored), static_cast<unsigned>(computed));
      return kTnefChecksumMismatch;
    }

    if (stream.readMode == 0) {
      const int result = detail::HandleAttribute(stream, id, data.data(), length, &data);
      if (result < 0) {
        Log(stream, 1, u"TN:Error parsing component data type 0x%x with size %d (%d)", id,
            static_cast<int>(length), result);
        return kTnefDecodeFailed;
      }
    } else {
      try {
        stream.components.push_back(TnefComponent{level, id, std::move(data)});
      } catch (const std::bad_alloc&) {
        return kTnefReadMemory;
      }
      TnefComponent& kept = stream.components.back();
      if (stream.readMode == 2 && id == attMsgProps && stream.index.empty() &&
          stream.indexedComponent == SIZE_MAX) {
        if (!detail::IndexMessageProperties(stream, stream.components.size() - 1))
          return kTnefDecodeFailed;
      } else if (stream.readMode == 3) {
        (void)TnefHandleAttribute(stream, id, kept.data.data(), static_cast<uint32_t>(kept.data.size()));
      }
    }
    if (id == attAttachRendData) ++stream.attachmentCount;
    ++stream.componentCount;
  }
}

}  // namespace

void TnefInitMessage(TnefStream& stream) { stream = TnefStream{}; }

void TnefFreeMessage(TnefStream& stream) {
  const int mode = stream.readMode;
  const int strictness = stream.strictness;
  TnefHooks hooks = std::move(stream.hooks);
  stream = TnefStream{};
  stream.readMode = mode;
  stream.strictness = strictness;
  stream.hooks = std::move(hooks);
}

int TnefReadStream(const void* data, size_t length, TnefStream& stream) {
  MemorySource source(static_cast<const uint8_t*>(data), length);
  return TnefReadSource(&source, stream);
}

int TnefReadFile(const std::string& path, TnefStream& stream) {
  FileSource source(path);
  const int result = TnefReadSource(&source, stream);
  return result == kTnefOpenFailed ? kTnefNoFile : result;
}

int TnefReadSource(TnefSource* source, TnefStream& stream) {
  if (!source) return kTnefNoReader;
  if (!source->Open()) return kTnefOpenFailed;
  stream.partial = false;

  uint8_t head[4];
  if (!ReadExact(*source, head, 4)) {
    Log(stream, 1, u"TN:Error reading signature %d", kTnefReadError);
    source->Close();
    return kTnefReadError;
  }
  stream.signature = Le32(head);
  if (TnefCheckSignature(stream.signature) != kTnefOk) {
    Log(stream, 1, u"TN:Signature does not match");
    source->Close();
    return kTnefNotTnef;
  }
  if (!ReadExact(*source, head, 2)) {
    Log(stream, 1, u"TN:Unable to retrieve key");
    source->Close();
    return kTnefNoKey;
  }
  stream.key = Le16(head);

  const int result = ReadComponents(*source, stream);
  source->Close();
  if (result == kTnefEndOfStream) return kTnefOk;
  stream.partial = true;
  if (stream.strictness >= 2) return result;
  Log(stream, 2, u"TN:Decode stopped early (%d); %u attributes were decoded", result,
      stream.componentCount);
  return result == kTnefReadMemory ? result : kTnefOk;
}

}  // namespace drelm::engine::tnef
