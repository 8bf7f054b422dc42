// tnef_fixture.cpp - see tnef_fixture.h.
#include "tnef_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace drelm::engine::tnef::testing {

Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
Bytes Utf16(std::u16string_view text, bool terminator) {
  Bytes out;
  for (char16_t c : text) out = out + Le16(c);
  if (terminator) out = out + Le16(0);
  return out;
}
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

namespace {
Bytes Padded(const Bytes& value) {
  Bytes out = Le32(static_cast<uint32_t>(value.size())) + value;
  out.resize(4 + (value.size() + 3) / 4 * 4, 0);
  return out;
}
}  // namespace

PropertyList& PropertyList::Long(uint32_t tag, uint32_t value) {
  body_ = body_ + Le32(tag) + Le32(value);
  ++count_;
  return *this;
}
PropertyList& PropertyList::Variable(uint32_t tag, const Bytes& value) {
  body_ = body_ + Le32(tag) + Le32(1) + Padded(value);
  ++count_;
  return *this;
}
PropertyList& PropertyList::MultiVariable(uint32_t tag, const std::vector<Bytes>& values) {
  body_ = body_ + Le32(tag | 0x1000) + Le32(static_cast<uint32_t>(values.size()));
  for (const Bytes& v : values) body_ = body_ + Padded(v);
  ++count_;
  return *this;
}
PropertyList& PropertyList::NamedVariable(uint16_t type, uint32_t number, const Bytes& value) {
  Bytes guid(16);
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(0xA0 + i);
  body_ = body_ + Le32(0x80000000u | type) + guid + Le32(0) + Le32(number) + Le32(1) + Padded(value);
  ++count_;
  return *this;
}
PropertyList& PropertyList::Raw(const Bytes& bytes) {
  body_ = body_ + bytes;
  ++count_;
  return *this;
}
Bytes PropertyList::Build() const { return Le32(count_) + body_; }

StreamBuilder::StreamBuilder() { bytes_ = Le32(kTnefSignature) + Le16(0x0102); }
StreamBuilder& StreamBuilder::Attr(uint8_t level, uint32_t id, const Bytes& data) {
  return AttrWithLength(level, id, static_cast<uint32_t>(data.size()), data);
}
StreamBuilder& StreamBuilder::AttrWithLength(uint8_t level, uint32_t id, uint32_t length,
                                             const Bytes& data) {
  uint32_t sum = 0;
  for (uint8_t b : data) sum += b;
  bytes_ = bytes_ + Bytes{level} + Le32(id) + Le32(length) + data + Le16(static_cast<uint16_t>(sum));
  return *this;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string CorpusDir() {
  const char* shared = std::getenv("DRELM_SHARED_DIR");
  EXPECT_NE(shared, nullptr) << "DRELM_SHARED_DIR is not set";
  const std::string dir = std::string(shared ? shared : "") + "/corpus/tnef";
  EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
  return dir;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir(), ec))
    if (entry.path().extension() == ".tnef") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_GE(names.size(), 7u);
  return names;
}

std::pair<std::string, int> RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"popen failed", -1};
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tnef-test-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  EXPECT_FALSE(path_.empty());
}
TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

int Decode(const Bytes& bytes, TnefStream& stream, int mode, int strictness,
           insert::InsertSink* sink) {
  TnefInitMessage(stream);
  if (sink) stream.hooks.sink = sink;
  stream.readMode = mode;
  stream.strictness = strictness;
  return TnefReadStream(bytes.data(), bytes.size(), stream);
}

}  // namespace drelm::engine::tnef::testing
