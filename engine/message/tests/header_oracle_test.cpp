// The header toolkit against Python's email package on the sample messages: the same header
// values, the same addresses, the same top-level parts and the same attachment file names.
#include <gtest/gtest.h>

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

  size_t headers = 0, addresses = 0, parts = 0, names = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const Expected& expected = oracle.at(file);
    const std::string message = ReadFile(file);

    for (const auto& [name, value] : expected.headers) {
      EXPECT_EQ(GetHeaderValue(message, name + ":"), value) << name;
      ++headers;
      const auto listed = expected.addresses.find(name);
      const std::vector<std::string> ours = ParseAddressList(value, false);
      if (listed != expected.addresses.end()) {
        EXPECT_EQ(ours, listed->second) << name;
        addresses += ours.size();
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
      continue;
    }
    EXPECT_EQ(std::to_string(walk.parts.size()), expected.parts);
    if (std::to_string(walk.parts.size()) != expected.parts) continue;
    for (size_t n = 0; n < walk.parts.size(); ++n) {
      const MimePart& part = walk.parts[n];
      if (const auto payload = expected.payloads.find(n); payload != expected.payloads.end()) {
        EXPECT_EQ(WithLfLineEnds(part.copy.value_or("")), payload->second) << "part " << n;
        ++parts;
      }
      const std::optional<std::string> name = GetContentDispositionFileName(part.headers);
      if (const auto fileName = expected.fileNames.find(n); fileName != expected.fileNames.end()) {
        EXPECT_EQ(name, fileName->second) << "part " << n;
        ++names;
      } else {
        EXPECT_EQ(name, std::nullopt) << "part " << n;
      }
    }
  }
  // The corpus exercises every kind of comparison.
  EXPECT_GT(headers, 300u);
  EXPECT_GT(addresses, 50u);
  EXPECT_GT(parts, 30u);
  EXPECT_GT(names, 3u);
}

}  // namespace
}  // namespace drelm::engine::message
