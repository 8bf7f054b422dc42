// bodies_fixture.cpp - the body-pass test environment.
#include "bodies_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "python_run.h"

namespace drelm::engine::bodies::testing {

BodyEnv::BodyEnv(uint32_t force) : insertContext(insertEnv.Context()) {
  const std::string disclaimer(kDisclaimer);
  insert::DisclaimerRecord plain = insert::testing::Record("", "", "\r\n" + disclaimer, 0);
  insert::DisclaimerRecord html =
      insert::testing::Record("", "", "<p>" + disclaimer + "</p>", 0);
  plain.forceCharacterSet = html.forceCharacterSet = force;
  insertEnv.tables.plainText = {plain};
  insertEnv.tables.html = {html};
  insertEnv.settings.usePlainTextForEnriched = insert::kYes;
}

std::string BodyEnv::Run(std::string_view bytes) {
  // What GMime cannot read as a message (msg_19 has no header at all) is delivered as it is.
  std::optional<MimeMessage> message = MimeMessage::Parse(bytes);
  if (!message) return std::string(bytes);
  BodyPass pass;
  (void)ProcessBodyParts(*message, message->Root(), details, 0, pass, context);
  return message->Serialise();
}

std::string Mail(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) out.append(line).append("\r\n");
  return out;
}

TempFile::TempFile(std::string_view bytes, std::string_view suffix) {
  std::string pattern = "/tmp/drelm-bodies-XXXXXX" + std::string(suffix);
  const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("mkstemps failed");
  close(fd);
  path_ = pattern;
  std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

std::string CheckBodies(std::string_view original, std::string_view changed, bool all) {
  const TempFile before(original), after(changed);
  int exit = -1;
  const std::string out = engine::testing::RunPython(
      engine::testing::Quoted(std::string(DRELM_TEST_DIR) + "/check_bodies.py") + " " +
          before.Path() + " " + after.Path() + " " +
          engine::testing::Quoted(std::string(kDisclaimer)) + (all ? " --all" : ""),
      &exit);
  if (exit != 0 && out.empty()) return "check_bodies.py failed to run";
  return out;
}

}  // namespace drelm::engine::bodies::testing
