// Real TNEF files, checked against outside readers: the tnef command, ytnefprint and Perl's
// Convert::TNEF. Untouched streams are written back byte for byte; edited streams are read by
// all three with every checksum valid; malformed files give clean errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "engine/tnef/tnef.h"
#include "platform/text/utf.h"
#include "tnef_fixture.h"

namespace drelm::engine::tnef {
namespace {

using namespace testing;

const std::string kTests = DRELM_TEST_DIR;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string Corpus(const std::string& name) { return CorpusDir() + "/" + name; }

// NodeTnefFile - a sample file of the npm package node-tnef, installed into the build tree.
std::string NodeTnefFile(const std::string& name) {
  const std::string dest = std::string(DRELM_BINARY_DIR) + "/npm/node-tnef";
  const auto [output, status] = RunCommand(Quoted(kTests + "/fetch_node_tnef.sh") + " " + Quoted(dest));
  EXPECT_EQ(status, 0) << "node-tnef samples are missing: " << output;
  return dest + "/node_modules/node-tnef/testFiles/" + name;
}

std::string Trimmed(std::string text, char pad) {
  while (!text.empty() && (text.back() == pad || text.back() == '\0')) text.pop_back();
  return text;
}

// YtnefSummary - subject, message class and the MAPI property counts ytnefprint shows.
struct YtnefSummary {
  std::string subject;
  std::string messageClass;
  std::vector<int> propertyCounts;
};

YtnefSummary Ytnef(const std::string& path) {
  const auto [output, status] = RunCommand("ytnefprint " + Quoted(path));
  EXPECT_EQ(status, 0) << output;
  YtnefSummary summary;
  std::istringstream lines(output);
  std::string line;
  const std::regex count(R"(^\s*MAPI Properties: (\d+))");
  std::smatch match;
  while (std::getline(lines, line)) {
    if (line.rfind("Subject: ", 0) == 0) summary.subject = Trimmed(line.substr(9), '_');
    if (line.rfind("Message Class: ", 0) == 0) summary.messageClass = line.substr(15);
    if (std::regex_search(line, match, count)) summary.propertyCounts.push_back(std::stoi(match[1]));
  }
  return summary;
}

// Untouched - the bytes a stream's raw components reproduce.
Bytes Rewritten(const Bytes& bytes, int mode, int strictness, int& result) {
  TnefStream s;
  result = Decode(bytes, s, mode, strictness);
  Bytes out;
  if (result == 0) {
    EXPECT_EQ(TnefWrite(out, s, nullptr, 0), 0);
  }
  return out;
}

TEST(TnefCorpus, UntouchedStreamsAreWrittenBackByteForByte) {
  for (const std::string& name : CorpusFiles()) {
    const Bytes bytes = ReadFileBytes(Corpus(name));
    for (int mode : {1, 2, 3}) {
      int result = 0;
      if (name == "garbage-at-end.tnef") {
        EXPECT_EQ(Rewritten(bytes, mode, 2, result), Bytes{}) << name;
        EXPECT_EQ(result, kTnefBadLevel) << name;
        const Bytes out = Rewritten(bytes, mode, 1, result);
        EXPECT_EQ(out, Bytes(bytes.begin(), bytes.end() - 1)) << name << " mode " << mode;
        continue;
      }
      const Bytes out = Rewritten(bytes, mode, 2, result);
      EXPECT_EQ(result, 0) << name << " mode " << mode;
      EXPECT_TRUE(out == bytes) << name << " mode " << mode;
    }
  }
}

TEST(TnefCorpus, DecodedFieldsAgreeWithYtnef) {
  int subjects = 0;
  for (const std::string& name : CorpusFiles()) {
    TnefStream s;
    ASSERT_EQ(Decode(ReadFileBytes(Corpus(name)), s, 0, 1), 0) << name;
    const YtnefSummary expected = Ytnef(Corpus(name));
    std::string subject(s.subject.data.begin(), s.subject.data.end());
    if (const auto* values = TnefFindMapiProperty(&s.messageProperties, 0x0037001F); values && subject.empty()) {
      const TnefValue& v = values->front();
      subject = platform::text::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(v.data.data()), v.size / 2));
    }
    // ytnefprint takes a subject from other properties too; compare where we have one.
    if (!subject.empty()) {
      EXPECT_EQ(Trimmed(subject, '_'), expected.subject) << name;
      ++subjects;
    }
    EXPECT_EQ(Trimmed(s.messageClass, '\0'), expected.messageClass) << name;
    std::vector<int> counts{static_cast<int>(s.messageProperties.count)};
    for (const TnefAttachment& a : s.attachments) counts.push_back(static_cast<int>(a.properties.count));
    EXPECT_EQ(counts, expected.propertyCounts) << name;
    // Read mode 3 keeps the raw components and decodes the same fields.
    TnefStream both;
    ASSERT_EQ(Decode(ReadFileBytes(Corpus(name)), both, 3, 1), 0) << name;
    std::vector<int> bothCounts{static_cast<int>(both.messageProperties.count)};
    for (const TnefAttachment& a : both.attachments) bothCounts.push_back(static_cast<int>(a.properties.count));
    EXPECT_EQ(bothCounts, counts) << name;
    EXPECT_EQ(both.components.size(), both.componentCount) << name;
    EXPECT_EQ(s.attachmentCount, s.attachments.size()) << name;
  }
  EXPECT_GE(subjects, 4);
}

TEST(TnefCorpus, HtmlBodyMatchesAnIndependentDecoder) {
  const Bytes baseline = ReadFileBytes(Corpus("body-body.html.baseline"));
  for (int mode : {0, 2}) {
    TnefStream s;
    ASSERT_EQ(Decode(ReadFileBytes(Corpus("body.tnef")), s, mode, 2), 0);
    Bytes html;
    if (mode == 0) {
      const auto* values = TnefFindMapiProperty(&s.messageProperties, kPrHtml);
      ASSERT_NE(values, nullptr);
      html.assign(values->front().data.begin(), values->front().data.begin() + values->front().size);
    } else {
      const TnefIndexEntry* entry = TnefFindProperty(s, kPrHtml);
      ASSERT_NE(entry, nullptr);
      const auto value = TnefPropertyValue(s, *entry);
      html.assign(value.begin(), value.end());
    }
    EXPECT_EQ(Trimmed(std::string(html.begin(), html.end()), '\0'),
              Trimmed(std::string(baseline.begin(), baseline.end()), '\0')) << "mode " << mode;
  }
}

// AttachmentName - the long file name property, else the title.
std::string AttachmentName(const TnefAttachment& a) {
  if (const auto* v = TnefFindMapiProperty(&a.properties, 0x3707001F))
    return platform::text::Utf16ToUtf8(
        std::u16string(reinterpret_cast<const char16_t*>(v->front().data.data()), v->front().size / 2));
  if (const auto* v = TnefFindMapiProperty(&a.properties, 0x3707001E))
    return Trimmed(std::string(v->front().data.begin(), v->front().data.begin() + v->front().size), '\0');
  return Trimmed(std::string(a.title.data.begin(), a.title.data.end()), '\0');
}

// ToolListing - the attachment names and MIME types `tnef` lists.
std::string ToolListing(const std::string& path) {
  const auto [output, status] = RunCommand("tnef --list-with-mime-types -f " + Quoted(path));
  EXPECT_EQ(status, 0) << output;
  return output;
}

// Extracted - the attachments `tnef` unpacks, by file name.
std::map<std::string, Bytes> Extracted(const std::string& path, const std::string& dir) {
  std::filesystem::create_directories(dir);
  const auto [output, status] = RunCommand("tnef --overwrite -C " + Quoted(dir) + " -f " + Quoted(path));
  EXPECT_EQ(status, 0) << output;
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  return files;
}

// An edited stream: a property replaced, the processed marker added, a file attached. Outside
// readers must accept it with every checksum, keep the old attachments and find the new one.
TEST(TnefCorpusEdit, EditedStreamsAreReadByOutsideReaders) {
  const char* const files[] = {"two-files.tnef", "unicode-mapi-attr.tnef",
                               "multi-value-attribute.tnef", "body.tnef", "rtf.tnef"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    TempDir dir;
    const Bytes original = ReadFileBytes(Corpus(name));
    TnefStream s;
    ASSERT_EQ(Decode(original, s, 2, 2), 0);
    const uint32_t components = s.componentCount, attachments = s.attachmentCount,
                   properties = s.messageProperties.count;

    // Replace the first 8-bit or UTF-16 text property with a longer text.
    const TnefIndexEntry* text = nullptr;
    for (const TnefIndexEntry& entry : s.index)
      if (entry.kind == TnefTextKind::kAnsi || entry.kind == TnefTextKind::kUtf16) { text = &entry; break; }
    ASSERT_NE(text, nullptr);
    const uint32_t tag = text->tag;
    const Bytes replacement = text->kind == TnefTextKind::kUtf16 ? Utf16(u"Replaced by the codec test")
                                                               : Text(std::string("Replaced by the codec test") + '\0');
    ASSERT_EQ(TnefSetPropertyData(s, tag, replacement.data(), static_cast<uint32_t>(replacement.size())), 0);

    Bytes image(5000);
    std::mt19937 random(7);
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());
    const std::string imagePath = dir.path() + "/logo.png";
    WriteFileBytes(imagePath, image);
    ASSERT_GT(TnefAddFileAttachment(s, imagePath, u"qe4bf5401A1B2te0", u"qe4bf5401A1B2te0@cid"), 0);

    Bytes edited;
    ASSERT_EQ(TnefWrite(edited, s, nullptr, 0), 0);
    EXPECT_EQ(TnefCheckCounts(edited.data(), edited.size(), components + 6, attachments + 1, properties), 0);
    const std::string editedPath = dir.path() + "/edited.tnef";
    WriteFileBytes(editedPath, edited);

    // Convert::TNEF, checksums checked. It refuses attributes it does not know, so it reads the
    // stream before the processed marker goes in; the other readers read it with the marker.
    const auto [perl, perlStatus] = RunCommand("perl " + Quoted(kTests + "/tnef_check.pl") + " " + Quoted(editedPath));
    EXPECT_EQ(perlStatus, 0) << perl;
    EXPECT_NE(perl.find("\t5000\n"), std::string::npos) << perl;

    const Bytes marker = Text("0123456789ABCDEF0123456789ABCDEF<a@example.com>");
    ASSERT_EQ(TnefAddComponent(s, 0, kLevelMessage, 0x0001A809, marker.data(), static_cast<uint32_t>(marker.size())), 3u);
    ASSERT_EQ(TnefWrite(edited, s, nullptr, 0), 0);
    EXPECT_EQ(TnefCheckCounts(edited.data(), edited.size(), components + 7, attachments + 1, properties), 0);
    WriteFileBytes(editedPath, edited);

    // tnef: the old attachments unchanged, the new one with its name, type and bytes.
    const std::string listing = ToolListing(editedPath);
    EXPECT_NE(listing.find("qe4bf5401A1B2te0.png"), std::string::npos) << listing;
    EXPECT_NE(listing.find("image/png"), std::string::npos) << listing;
    const std::string origPath = dir.path() + "/original.tnef";
    WriteFileBytes(origPath, original);
    std::map<std::string, Bytes> before = Extracted(origPath, dir.path() + "/before");
    std::map<std::string, Bytes> after = Extracted(editedPath, dir.path() + "/after");
    ASSERT_TRUE(after.count("qe4bf5401A1B2te0.png"));
    EXPECT_TRUE(after["qe4bf5401A1B2te0.png"] == image);
    after.erase("qe4bf5401A1B2te0.png");
    EXPECT_TRUE(after == before);

    // ytnefprint: the new attachment and the replaced text.
    const auto [ytnef, ytnefStatus] = RunCommand("ytnefprint " + Quoted(editedPath));
    EXPECT_EQ(ytnefStatus, 0);
    EXPECT_NE(ytnef.find("qe4bf5401A1B2te0.png"), std::string::npos);
    EXPECT_NE(ytnef.find("Replaced by the codec test"), std::string::npos);

    // Taking the image out again leaves the original attachments and the marker.
    EXPECT_EQ(TnefRemoveAttachments(s, u"QE4BF5401", 1), 1);
    Bytes removed;
    ASSERT_EQ(TnefWrite(removed, s, nullptr, 0), 0);
    EXPECT_EQ(TnefCheckCounts(removed.data(), removed.size(), components + 1, attachments, properties), 0);
    const std::string removedPath = dir.path() + "/removed.tnef";
    WriteFileBytes(removedPath, removed);
    EXPECT_EQ(ToolListing(removedPath), ToolListing(origPath));
  }
}

// Offsets - where each attribute of a well-formed stream ends.
std::vector<size_t> AttributeEnds(const Bytes& bytes) {
  std::vector<size_t> ends{6};
  TnefStream s;
  EXPECT_EQ(Decode(bytes, s, 1, 1), 0);
  for (const TnefComponent& c : s.components) ends.push_back(ends.back() + 11 + c.data.size());
  return ends;
}

// Every cut of a file ends in a clean error unless it falls between two attributes.
TEST(TnefMalformed, TruncatedStreamsFailCleanly) {
  for (const std::string& name : CorpusFiles()) {
    if (name == "garbage-at-end.tnef") continue;
    const Bytes bytes = ReadFileBytes(Corpus(name));
    const std::vector<size_t> ends = AttributeEnds(bytes);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      const Bytes part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
      const bool boundary = std::find(ends.begin(), ends.end(), cut) != ends.end();
      TnefStream strict, lenient;
      const int result = Decode(part, strict, 2, 2);
      EXPECT_EQ(result == 0, boundary) << name << " cut " << cut << " result " << result;
      const int lenientResult = Decode(part, lenient, 0, 1);
      if (cut >= 6) {
        EXPECT_EQ(lenientResult, 0) << name << " cut " << cut;
        EXPECT_EQ(lenient.partial, !boundary) << name << " cut " << cut;
      }
    }
  }
}

TEST(TnefMalformed, OversizedDeclaredLengthsAreRefusedAtOnce) {
  for (const std::string& name : CorpusFiles()) {
    if (name == "garbage-at-end.tnef") continue;
    const Bytes bytes = ReadFileBytes(Corpus(name));
    const std::vector<size_t> ends = AttributeEnds(bytes);
    for (size_t i = 0; i + 1 < ends.size(); ++i) {
      Bytes patched = bytes;
      const Bytes huge = Le32(0x60000000u);
      std::copy(huge.begin(), huge.end(), patched.begin() + static_cast<ptrdiff_t>(ends[i] + 5));
      TnefStream s;
      EXPECT_EQ(Decode(patched, s, 2, 2), kTnefReadError) << name << " attribute " << i;
      EXPECT_EQ(s.componentCount, i) << name;
      if (i + 2 == ends.size()) {  // the same through a file
        TempDir dir;
        WriteFileBytes(dir.path() + "/patched.tnef", patched);
        TnefStream fromFile;
        fromFile.strictness = 2;
        EXPECT_EQ(TnefReadFile(dir.path() + "/patched.tnef", fromFile), kTnefReadError) << name;
        EXPECT_TRUE(fromFile.partial) << name;
      }
    }
  }
}

TEST(TnefMalformed, GarbageAfterTheLastAttribute) {
  TnefStream strict, lenient;
  const Bytes bytes = ReadFileBytes(Corpus("garbage-at-end.tnef"));
  EXPECT_EQ(Decode(bytes, strict, 2, 2), kTnefBadLevel);
  EXPECT_EQ(Decode(bytes, lenient, 0, 1), 0);
  EXPECT_TRUE(lenient.partial);
  EXPECT_EQ(lenient.messageProperties.count, 32u);
}

TEST(TnefMalformed, NodeTnefSamples) {
  const struct {
    const char* name;
    int lenientResult;
    int strictResult;
  } cases[] = {
      {"attachments.dat", 0, 0},
      {"badchecksum.dat", kTnefNotTnef, kTnefNotTnef},  // its signature is damaged
      {"panic.dat", 0, kTnefBadLevel},  // ends in an attribute that declares 1.6 GB
  };
  for (const auto& c : cases) {
    const std::string path = NodeTnefFile(c.name);
    TnefStream strict, lenient;
    EXPECT_EQ(TnefReadFile(path, strict), c.lenientResult) << c.name;  // read mode 0, strictness 1
    strict.readMode = 2;
    strict.strictness = 2;
    TnefFreeMessage(strict);
    EXPECT_EQ(TnefReadFile(path, strict), c.strictResult) << c.name;
    if (c.strictResult == 0) {
      ASSERT_EQ(Decode(ReadFileBytes(path), lenient, 0, 2), 0);
      std::string names;
      for (const TnefAttachment& a : lenient.attachments)
        names += AttachmentName(a) + "\n";
      const auto [listing, status] = RunCommand("tnef --list -f " + Quoted(path) + " | cut -f1");
      EXPECT_EQ(names, listing);
      Bytes out;
      ASSERT_EQ(Decode(ReadFileBytes(path), strict, 1, 2), 0);
      ASSERT_EQ(TnefWrite(out, strict, nullptr, 0), 0);
      EXPECT_TRUE(out == ReadFileBytes(path));
    }
  }
}

}  // namespace
}  // namespace drelm::engine::tnef
