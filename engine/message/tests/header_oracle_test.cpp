// The header toolkit against Python's email package on the sample messages: the same header
// values, the same addresses, the same top-level parts and the same attachment file names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"
#include "engine/message/header_params.h"
#include "engine/message/mime_parts.h"
#include "python_run.h"

namespace drelm::engine::message {
namespace {

constexpr const char* kSampleDir = "/usr/lib/python3.11/test/test_email/data";

// Expected - what Python read from one message.
struct Expected {
  std::vector<std::pair<std::string, std::string>> headers;
  std::map<std::string, std::vector<std::string>> addresses;  // by header name
  std::string parts;                                          // count, or "-"
  std::map<size_t, std::string> payloads;
  std::map<size_t, std::string> fileNames;
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// ReadOracle - Python's reading of every file, by path.
std::map<std::string, Expected> ReadOracle(const std::vector<std::string>& files) {
  std::string args = testing::Quoted(std::string(DRELM_TEST_DIR) + "/email_headers.py");
  for (const std::string& file : files) args += " " + testing::Quoted(file);
  const std::string text = testing::RunPython(args);
  std::map<std::string, Expected> out;
  std::istringstream lines(text);
  std::string line;
  Expected* current = nullptr;
  while (std::getline(lines, line)) {
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    const std::string kind = line.substr(0, tab1), key = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string value = FromHex(line.substr(tab2 + 1));
    if (kind == "file") current = &out[value];
    else if (kind == "header") current->headers.emplace_back(key, value);
    else if (kind == "address") current->addresses[key].push_back(value);
    else if (kind == "parts") current->parts = value;
    else if (kind == "part") current->payloads[std::stoul(key)] = value;
    else if (kind == "file-name") current->fileNames[std::stoul(key)] = value;
  }
  return out;
}

// WithLfLineEnds - text with every line end as LF, as Python reads files.
std::string WithLfLineEnds(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts - how many comparisons of each kind were made.
struct Counts {
  size_t headers = 0, addresses = 0, parts = 0, names = 0;
};

// CompareWithPython - the toolkit reads message as Python read it: header values, addresses,
// top-level parts and their file names.
void CompareWithPython(const std::string& message, const Expected& expected, Counts& counts) {
  for (const auto& [name, value] : expected.headers) {
    EXPECT_EQ(GetHeaderValue(message, name + ":"), value) << name;
    ++counts.headers;
    const auto listed = expected.addresses.find(name);
    const std::vector<std::string> ours = ParseAddressList(value, false);
    if (listed != expected.addresses.end()) {
      EXPECT_EQ(ours, listed->second) << name;
      counts.addresses += ours.size();
    } else if (name == "From" || name == "To" || name == "Cc" || name == "Bcc") {
      EXPECT_TRUE(ours.empty()) << name;
    }
  }

  const std::optional<std::string> boundary = GetContentTypeBoundary(message, true);
  const MimeWalk walk = boundary ? WalkMimeParts(std::string_view(message).substr(FindBody(message)),
                                                 *boundary, true, false)
                                 : MimeWalk{};
  if (expected.parts == "-") {
    EXPECT_TRUE(walk.parts.empty());
    return;
  }
  EXPECT_EQ(std::to_string(walk.parts.size()), expected.parts);
  if (std::to_string(walk.parts.size()) != expected.parts) return;
  for (size_t n = 0; n < walk.parts.size(); ++n) {
    const MimePart& part = walk.parts[n];
    if (const auto payload = expected.payloads.find(n); payload != expected.payloads.end()) {
      EXPECT_EQ(WithLfLineEnds(part.copy.value_or("")), payload->second) << "part " << n;
      ++counts.parts;
    }
    const std::optional<std::string> name = GetContentDispositionFileName(part.headers);
    if (const auto fileName = expected.fileNames.find(n); fileName != expected.fileNames.end()) {
      EXPECT_EQ(name, fileName->second) << "part " << n;
      ++counts.names;
    } else {
      EXPECT_EQ(name, std::nullopt) << "part " << n;
    }
  }
}

TEST(HeaderOracle, SampleMessagesReadAsPythonReadsThem) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kSampleDir)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("msg_") && name.ends_with(".txt")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 40u) << "the sample messages of libpython3.11-testsuite are missing";
  const std::map<std::string, Expected> oracle = ReadOracle(files);
  ASSERT_EQ(oracle.size(), files.size()) << "python did not read every sample";

  Counts counts;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    CompareWithPython(ReadFile(file), oracle.at(file), counts);
  }
  // The corpus exercises every kind of comparison.
  EXPECT_GT(counts.headers, 300u);
  EXPECT_GT(counts.addresses, 50u);
  EXPECT_GT(counts.parts, 30u);
  EXPECT_GT(counts.names, 3u);
}

// Obsolete folding (RFC 5322 section 4.2): a fold line of nothing but white space continues
// its field, in the message's header block and in a part's; only an empty line ends a block.
TEST(HeaderOracle, WhiteSpaceOnlyFoldLinesReadAsPythonReadsThem) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"message header", "From: Anna <a@example.com>\r\nSubject: old\r\n \r\n  style\r\n"
                         "To: b@example.com,\r\n\t\r\n c@example.com\r\n\r\nHello\r\n"},
      {"fold line ends the field", "Subject: trailing\r\n \r\nTo: b@example.com\r\n\r\nHello\r\n"},
      {"part header",
       "From: a@example.com\r\nContent-Type: multipart/mixed;\r\n \r\n boundary=T\r\n\r\n"
       "--T\r\nContent-Type: text/plain\r\nContent-Disposition: attachment;\r\n\t \r\n"
       " filename=a.txt\r\n\r\nHello\r\n--T--\r\n"},
      {"bare lf", "Subject: lf\n \n more\nTo: b@example.com\n\nHello\n"},
  };
  char folder[] = "/tmp/drelm-headers-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  std::vector<std::string> files;
  for (const Case& c : cases) {
    files.push_back(std::string(folder) + "/" + std::to_string(files.size()) + ".eml");
    std::ofstream(files.back(), std::ios::binary) << c.text;
  }
  const std::map<std::string, Expected> oracle = ReadOracle(files);
  std::filesystem::remove_all(folder);
  ASSERT_EQ(oracle.size(), files.size()) << "python did not read every case";
  Counts counts;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Expected& expected = oracle.at(files[i]);
    CompareWithPython(cases[i].text, expected, counts);
    // The body starts where Python's does: after the empty line.
    EXPECT_EQ(std::string_view(cases[i].text).substr(FindBody(cases[i].text)).substr(0, 2),
              cases[i].text.ends_with("--T--\r\n") ? "--" : "He");
  }
  EXPECT_GE(counts.headers, 8u);
  EXPECT_EQ(counts.names, 1u);
}

}  // namespace
}  // namespace drelm::engine::message
