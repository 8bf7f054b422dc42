// tnef_path_fixture.h - messages whose body is a TNEF stream (winmail.dat), as Exchange sends
// them, and a configuration with an RTF top and bottom text and an HTML disclaimer with a picture.
#pragma once

#include <filesystem>
#include <string>

#include "engine/tnef/tests/tnef_fixture.h"
#include "engine/tnefmsg/tests/winmail.h"
#include "engine/tnefmsg/tnef_rewrite.h"
#include "pipeline_fixture.h"

namespace drelm::engine::pipeline::testing {

using tnefmsg::testing::CorrelationKey;
using tnefmsg::testing::Winmail;

inline constexpr char kTop[] = "Drelm top notice";
inline constexpr char kBottom[] = "Drelm bottom notice";
inline constexpr char kHtmlWords[] = "Drelm HTML notice";
// The picture file's bytes.
extern const std::string kPicture;

// TnefPathTest - the pipeline's store with the plain-text record's top and bottom texts
// (positioning 3; the rich-text form is made from them) and an HTML record whose bottom text
// holds "caf\u00e9 \u20ac" and a picture.
class TnefPathTest : public PipelineTest {
 protected:
  void SetUp() override;
  // Rewrite - the TNEF rewrite of content with the loaded settings, for the first domain.
  tnefmsg::TnefRewrite Rewrite(const std::string& content);

  std::filesystem::path picture_;
};

}  // namespace drelm::engine::pipeline::testing
