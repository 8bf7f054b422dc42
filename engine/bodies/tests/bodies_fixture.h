// bodies_fixture.h - one message through the body pass, for the body-part tests.
#pragma once

#include <string>
#include <string_view>

#include "engine/bodies/body_parts.h"
#include "insert_fixture.h"

namespace drelm::engine::bodies::testing {

// The disclaimer every test adds; it needs more than US-ASCII and more than ISO-8859-1.
inline constexpr std::string_view kDisclaimer = "Grüße €";

// BodyEnv - record 0 in both lists carries kDisclaimer at the bottom, forcing force.
struct BodyEnv {
  explicit BodyEnv(uint32_t force = 0);
  insert::testing::InsertEnv insertEnv{0};
  BodySettings settings;
  insert::InsertContext insertContext;
  BodyContext context{settings, insertContext};
  insert::MailDetails details;

  // Run - parse bytes, walk the body from the root, serialise; the bytes as they
  // are when GMime cannot parse them.
  [[nodiscard]] std::string Run(std::string_view bytes);
};

// Mail - a message from lines joined with CR LF.
[[nodiscard]] std::string Mail(std::initializer_list<std::string_view> lines);

// TempFile - a file written with bytes, removed with the object.
class TempFile {
 public:
  explicit TempFile(std::string_view bytes, std::string_view suffix = ".eml");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// CheckBodies - check_bodies.py's problems for original and changed ("" when none).
[[nodiscard]] std::string CheckBodies(std::string_view original, std::string_view changed,
                                      bool all);

}  // namespace drelm::engine::bodies::testing
