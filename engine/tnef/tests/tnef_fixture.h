// tnef_fixture.h - builders of small TNEF streams and property lists, sample files and the
// outside tools the TNEF tests call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/tnef/tnef.h"

namespace drelm::engine::tnef::testing {

using Bytes = std::vector<uint8_t>;

// Le16 / Le32 - little-endian bytes of a number.
Bytes Le16(uint16_t v);
Bytes Le32(uint32_t v);
// Utf16 - UTF-16LE bytes of an ASCII text, with a terminator when asked.
Bytes Utf16(std::u16string_view text, bool terminator = true);
// Text - the bytes of a narrow text.
Bytes Text(std::string_view text);
Bytes operator+(Bytes a, const Bytes& b);

// PropertyList - builds a property list in the stored layout.
class PropertyList {
 public:
  PropertyList& Long(uint32_t tag, uint32_t value);
  // Variable - one binary or string value (type in the tag), padded to 4 bytes.
  PropertyList& Variable(uint32_t tag, const Bytes& value);
  // MultiVariable - a multi-valued variable-length property (the tag without the 0x1000 bit).
  PropertyList& MultiVariable(uint32_t tag, const std::vector<Bytes>& values);
  // NamedLong / NamedVariable - a property named by number under a GUID.
  PropertyList& NamedVariable(uint16_t type, uint32_t number, const Bytes& value);
  // Raw - bytes appended as they are, counted as one property.
  PropertyList& Raw(const Bytes& bytes);
  [[nodiscard]] Bytes Build() const;

 private:
  uint32_t count_ = 0;
  Bytes body_;
};

// StreamBuilder - a TNEF stream of attributes with correct checksums (unless told otherwise).
class StreamBuilder {
 public:
  StreamBuilder();
  // StreamBuilder(start) - continues a stream already built.
  explicit StreamBuilder(Bytes start) : bytes_(std::move(start)) {}
  StreamBuilder& Attr(uint8_t level, uint32_t id, const Bytes& data);
  // AttrWithLength - an attribute whose declared length differs from its data.
  StreamBuilder& AttrWithLength(uint8_t level, uint32_t id, uint32_t length, const Bytes& data);
  [[nodiscard]] const Bytes& Build() const { return bytes_; }

 private:
  Bytes bytes_;
};

// ReadFileBytes / WriteFileBytes - whole files.
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

// CorpusDir - the shared TNEF sample folder (fails the test when the harness did not set it).
std::string CorpusDir();
// CorpusFiles - the *.tnef file names in the sample folder, sorted.
std::vector<std::string> CorpusFiles();

// RunCommand - a command's standard output (and error) and exit status.
std::pair<std::string, int> RunCommand(const std::string& command);

// TempDir - a fresh folder removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Decode - a stream read with the given mode and strictness.
int Decode(const Bytes& bytes, TnefStream& stream, int mode, int strictness,
           insert::InsertSink* sink = nullptr);

}  // namespace drelm::engine::tnef::testing
