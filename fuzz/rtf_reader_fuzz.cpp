// Scans arbitrary bytes as RTF in every reader mode (8-bit and UTF-16) and places disclaimer
// groups into whatever reads as well-formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/insert/reply_separator.h"
#include "engine/richtext/rich_text_placement.h"
#include "engine/rtf/rtf_reader.h"

using namespace drelm::engine;
using namespace drelm::engine::rtf;

namespace {

// Runs once for 8-bit and once for UTF-16 text. The two whole-buffer modes go through RtfValidate;
// line-by-line mode needs the RtfScanBuffer and RtfScanNext pair instead. Each pass has its own
// state, with the mode set only after RtfReaderInit.
template <class View>
void ScanAll(View buffer) {
  for (RtfReaderMode mode : {RtfReaderMode::kFullParse, RtfReaderMode::kFirstText}) {
    RtfReaderState state;
    RtfReaderInit(state);
    state.mode = mode;
    (void)RtfValidate(buffer, state);
    RtfReaderFree(state);
  }
  RtfReaderState state;
  RtfReaderInit(state);
  state.mode = RtfReaderMode::kLineByLine;
  RtfResult r = RtfScanBuffer(buffer, state);
  // Any result but kOk ends the scan; the cap of 100000 steps ends one that keeps returning kOk.
  for (int lines = 0; r == RtfResult::kOk && lines < 100000; ++lines) r = RtfScanNext(state);
  RtfReaderFree(state);
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view narrow(reinterpret_cast<const char*>(data), size);
  ScanAll(narrow);
  // An odd last byte is dropped: 5 bytes give 2 units, so data[2 * i + 1] stays inside the input.
  // Units are little-endian, so 41 00 becomes u'A'.
  std::u16string wide(size / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  ScanAll(std::u16string_view(wide));

  // Static, so the separator table is parsed on the first input only and reused after that.
  static const insert::ReplySeparatorTable separators =
      insert::ParseReplySeparators(insert::kDefaultReplySeparators);
  static const insert::DisclaimerTexts texts{u"{\\pard\\plain TOP\\par }", u"{\\pard\\plain SIG\\par }",
                                             u"{\\pard\\plain BOTTOM\\par }"};
  std::u16string body = richtext::RtfBytesToText(narrow);
  (void)richtext::PlaceRtfDisclaimers(body, texts, 6, separators, insert::NoOpSink());
  return 0;
}
