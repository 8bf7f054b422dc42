// rtf_reader.h - a small table-driven RTF scanner for the rich-text disclaimer steps.
//
// The disclaimer steps need three things from a rich-text body: where the first visible
// character is (the top disclaimer goes before it), the visible text of each line with the
// position where the line starts (to find the reply separator), and whether a rewritten body
// is still well-formed. The scanner follows the classic sample reader of the RTF format: a
// keyword table, a stack of saved states per group, destinations that are skipped, and the
// raw-bytes ("bin") and hex ("\'") states. Only visible text of the body counts: font and
// colour tables, pictures, headers and the other destinations of the table are skipped, and so
// is a group that starts with "\*" and a keyword the table does not know.
//
// Unicode: "\uN" is one character (N as a UTF-16 code unit, negative values counting from
// 65536), followed by "\ucN" fallback characters (default 1) that are dropped; a hex escape or
// a control word counts as one fallback character, a brace ends the fallback.
//
// Contract: the state holds a view of the caller's buffer; the buffer must outlive the scan,
// including every RtfScanNext. Input ends at its end or at a NUL. Positions are counted in the
// buffer's units (bytes, or UTF-16 code units). Group nesting is bounded (kRtfMaxDepth); a
// deeper document is refused with kStackOverflow, and keywords and parameters longer than
// kRtfMaxKeyword characters are refused with kKeywordTooLong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::engine::rtf {

inline constexpr size_t kRtfLineCapacity = 256;  // characters kept of each line's text
inline constexpr size_t kRtfMaxDepth = 1000;     // open groups
inline constexpr size_t kRtfMaxKeyword = 30;     // letters of a keyword, characters of a parameter

enum class RtfReaderMode : int { kFullParse = 0, kFirstText = 1, kLineByLine = 3 };

enum class RtfResult : int {
  kOk = 0,
  kStackUnderflow = 1,   // a "}" without its "{"
  kStackOverflow = 2,    // no room to save a group's state (nesting too deep)
  kUnmatchedBrace = 3,   // input ends inside a group
  kInvalidHex = 4,       // "\'" not followed by two hexadecimal digits
  kBadTable = 5,         // a keyword row of an unknown kind
  kInvalidState = 6,     // broken internal state
  kEndInKeyword = 7,     // input ends inside a keyword
  kEndOfInput = 8,       // input ends before what the mode looks for
  kKeywordTooLong = 9,   // a keyword or parameter beyond kRtfMaxKeyword
};

enum class RtfDestinationState : uint8_t { kNormal, kSkip };
enum class RtfInternalState : uint8_t { kNormal, kBinary, kHex };

// Formatting as the sample reader keeps it; nobody reads it, but groups restore it.
struct RtfCharacterProperties {
  bool bold = false;
  bool underline = false;
  bool italic = false;
  int32_t unicodeSkip = 1;  // "uc"
};
struct RtfParagraphProperties {
  int32_t leftIndent = 0, rightIndent = 0, firstIndent = 0;
  int32_t justification = 0;
};
struct RtfSectionProperties {
  int32_t columns = 0, sectionBreak = 0, pageNumberX = 0, pageNumberY = 0, pageNumberFormat = 0;
};
struct RtfDocumentProperties {
  int32_t paperWidth = 0, paperHeight = 0;
  int32_t marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
  int32_t pageStart = 0;
  bool facingPages = false, landscape = false;
};

// RtfSavedState - what a "{" saves and its "}" restores.
struct RtfSavedState {
  RtfCharacterProperties character;
  RtfParagraphProperties paragraph;
  RtfSectionProperties section;
  RtfDocumentProperties document;
  RtfDestinationState destination = RtfDestinationState::kNormal;
  RtfInternalState internal = RtfInternalState::kNormal;
  bool textSeen = false;
  size_t position = 0;
};

// RtfReaderState - one scan. Set `mode` (and nothing else) before RtfValidate.
struct RtfReaderState {
  // Input: the buffer (one of the two views), its kind, and the characters consumed.
  std::string_view narrow;
  std::u16string_view wide;
  bool utf16 = false;
  size_t position = 0;

  // Groups.
  int depth = 0;
  std::vector<RtfSavedState> stack;

  RtfDestinationState destination = RtfDestinationState::kNormal;
  RtfInternalState internal = RtfInternalState::kNormal;
  bool skipDestinationIfUnknown = false;
  int32_t parameter = 0;
  int64_t binaryRemaining = 0;
  int hexDigits = 0;
  unsigned hexValue = 0;
  size_t hexStart = 0;
  int32_t unicodeFallback = 0;  // fallback characters still to drop after a "u" character
  bool textSeen = false;

  RtfCharacterProperties character;
  RtfParagraphProperties paragraph;
  RtfSectionProperties section;
  RtfDocumentProperties document;

  // The current line: its visible text (8-bit and UTF-16, at most kRtfLineCapacity each),
  // and the position of its first character.
  std::string lineText;
  std::u16string lineTextWide;
  size_t lineStart = 0;

  RtfReaderMode mode = RtfReaderMode::kFullParse;
  size_t reportedPosition = 0;  // mode 1: the first visible character; mode 3: the line start
};

// RtfReaderInit - a cleared state: mode 0, normal states, no groups.
void RtfReaderInit(RtfReaderState& state);

// RtfValidate - scan the whole buffer in the state's mode; in mode 0, kOk means well-formed.
[[nodiscard]] RtfResult RtfValidate(std::string_view buffer, RtfReaderState& state);
[[nodiscard]] RtfResult RtfValidate(std::u16string_view buffer, RtfReaderState& state);

// RtfScanBuffer - mode 3: scan to the first line end; the line is in the state.
[[nodiscard]] RtfResult RtfScanBuffer(std::string_view buffer, RtfReaderState& state);
[[nodiscard]] RtfResult RtfScanBuffer(std::u16string_view buffer, RtfReaderState& state);

// RtfScanNext - mode 3: continue to the next line end; kEndOfInput after the last one.
[[nodiscard]] RtfResult RtfScanNext(RtfReaderState& state);

// RtfReaderFree - drop every saved state and clear the state.
void RtfReaderFree(RtfReaderState& state);

}  // namespace drelm::engine::rtf
