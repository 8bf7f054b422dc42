// rtf_reader.cpp - the scan loop, keywords, the character step and the group stack.
#include "engine/rtf/rtf_reader.h"

#include <limits>
#include <optional>

#include "engine/rtf/rtf_keywords.h"
#include "platform/text/utf.h"

namespace drelm::engine::rtf {
namespace {

// A step either lets the scan go on (nullopt) or ends it with a result.
using Step = std::optional<RtfResult>;

constexpr int32_t kEnd = -1;

bool IsLetter(int32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int32_t c) noexcept { return c >= '0' && c <= '9'; }

int HexDigit(int32_t c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t InputLength(const RtfReaderState& s) noexcept {
  return s.utf16 ? s.wide.size() : s.narrow.size();
}

// ReadChar - the next character, or kEnd at the end of input or at a NUL (which is data only
// inside "bin" bytes).
int32_t ReadChar(RtfReaderState& s) noexcept {
  if (s.position >= InputLength(s)) return kEnd;
  const int32_t c = s.utf16 ? int32_t{s.wide[s.position]}
                            : int32_t{static_cast<unsigned char>(s.narrow[s.position])};
  if (c == 0 && s.internal != RtfInternalState::kBinary) return kEnd;
  ++s.position;
  return c;
}

void ClearLine(RtfReaderState& s) {
  s.lineText.clear();
  s.lineTextWide.clear();
  s.lineStart = 0;
}

// AppendToLine - the character in both copies of the line: 8-bit input bytes read as
// windows-1252 in the UTF-16 copy, characters beyond one byte as "?" in the 8-bit copy.
void AppendToLine(RtfReaderState& s, int32_t c, bool fromByte) {
  if (s.lineText.size() >= kRtfLineCapacity) return;
  const bool byte = c <= 0xFF;
  s.lineText.push_back(byte ? static_cast<char>(c) : '?');
  s.lineTextWide.push_back(fromByte && byte
                               ? platform::text::Windows1252ToUnicode(static_cast<unsigned char>(c))
                               : static_cast<char16_t>(c));
}

// CharacterStep - one character of the body at position `at`. fromByte: an 8-bit character
// (a byte of 8-bit input or a hex escape), as opposed to a UTF-16 unit.
Step CharacterStep(RtfReaderState& s, int32_t c, size_t at, bool fromByte) {
  if (s.internal == RtfInternalState::kBinary) {
    if (--s.binaryRemaining <= 0) s.internal = RtfInternalState::kNormal;
    return std::nullopt;
  }
  if (s.destination == RtfDestinationState::kSkip) return std::nullopt;
  if (c == '\n') {
    if (s.mode == RtfReaderMode::kLineByLine) {
      s.reportedPosition = s.lineText.empty() ? at : s.lineStart;
      return RtfResult::kOk;
    }
    ClearLine(s);
    return std::nullopt;
  }
  if (s.lineText.empty()) s.lineStart = at;
  AppendToLine(s, c, fromByte);
  s.textSeen = true;
  if (s.mode == RtfReaderMode::kFirstText) {
    s.reportedPosition = at;
    return RtfResult::kOk;
  }
  return std::nullopt;
}

// TextCharacter - a character of the text, unless it is a fallback of a "u" character.
Step TextCharacter(RtfReaderState& s, int32_t c, size_t at, bool fromByte) {
  if (s.unicodeFallback > 0) {
    --s.unicodeFallback;
    return std::nullopt;
  }
  return CharacterStep(s, c, at, fromByte);
}

Step PushState(RtfReaderState& s) {
  if (s.stack.size() >= kRtfMaxDepth) return RtfResult::kStackOverflow;
  s.stack.push_back({s.character, s.paragraph, s.section, s.document, s.destination, s.internal,
                     s.textSeen, s.position});
  s.internal = RtfInternalState::kNormal;
  ++s.depth;
  return std::nullopt;
}

Step PopState(RtfReaderState& s) {
  if (s.stack.empty()) return RtfResult::kStackUnderflow;
  const RtfSavedState& saved = s.stack.back();
  s.character = saved.character;
  s.paragraph = saved.paragraph;
  s.section = saved.section;
  s.document = saved.document;
  s.destination = saved.destination;
  s.internal = saved.internal;
  s.textSeen = saved.textSeen;
  s.stack.pop_back();
  --s.depth;
  return std::nullopt;
}

void ApplyProperty(RtfReaderState& s, RtfProperty property, int32_t value) {
  switch (property) {
    case RtfProperty::kBold: s.character.bold = value != 0; break;
    case RtfProperty::kUnderline: s.character.underline = value != 0; break;
    case RtfProperty::kItalic: s.character.italic = value != 0; break;
    case RtfProperty::kUnicodeSkip: s.character.unicodeSkip = value < 0 ? 0 : value; break;
    case RtfProperty::kLeftIndent: s.paragraph.leftIndent = value; break;
    case RtfProperty::kRightIndent: s.paragraph.rightIndent = value; break;
    case RtfProperty::kFirstIndent: s.paragraph.firstIndent = value; break;
    case RtfProperty::kJustification: s.paragraph.justification = value; break;
    case RtfProperty::kColumns: s.section.columns = value; break;
    case RtfProperty::kSectionBreak: s.section.sectionBreak = value; break;
    case RtfProperty::kPageNumberX: s.section.pageNumberX = value; break;
    case RtfProperty::kPageNumberY: s.section.pageNumberY = value; break;
    case RtfProperty::kPageNumberFormat: s.section.pageNumberFormat = value; break;
    case RtfProperty::kPaperWidth: s.document.paperWidth = value; break;
    case RtfProperty::kPaperHeight: s.document.paperHeight = value; break;
    case RtfProperty::kMarginLeft: s.document.marginLeft = value; break;
    case RtfProperty::kMarginRight: s.document.marginRight = value; break;
    case RtfProperty::kMarginTop: s.document.marginTop = value; break;
    case RtfProperty::kMarginBottom: s.document.marginBottom = value; break;
    case RtfProperty::kPageStart: s.document.pageStart = value; break;
    case RtfProperty::kFacingPages: s.document.facingPages = value != 0; break;
    case RtfProperty::kLandscape: s.document.landscape = value != 0; break;
  }
}

Step SpecialKeyword(RtfReaderState& s, RtfSpecial special, int32_t parameter, size_t at) {
  // Inside a skipped destination only "bin" matters: its bytes must still be stepped over.
  if (s.destination == RtfDestinationState::kSkip && special != RtfSpecial::kBinary)
    return std::nullopt;
  switch (special) {
    case RtfSpecial::kBinary:
      // "\bin0" (or no count) has no bytes; it must not swallow the next character.
      if (parameter > 0) {
        s.internal = RtfInternalState::kBinary;
        s.binaryRemaining = parameter;
      }
      return std::nullopt;
    case RtfSpecial::kSkipDestination:
      s.skipDestinationIfUnknown = true;
      return std::nullopt;
    case RtfSpecial::kHex:
      s.internal = RtfInternalState::kHex;
      s.hexDigits = 0;
      s.hexValue = 0;
      s.hexStart = at;
      return std::nullopt;
  }
  return RtfResult::kBadTable;
}

// TranslateKeyword - act on a keyword read at position `at` (its backslash).
Step TranslateKeyword(RtfReaderState& s, std::string_view name, bool hasParameter,
                      int32_t parameter, size_t at) {
  // Fallback characters of a "u" character: a control word counts as one and is not obeyed;
  // a hex escape is read and then dropped as one.
  if (s.unicodeFallback > 0 && name != "'") {
    --s.unicodeFallback;
    return std::nullopt;
  }
  const bool starred = s.skipDestinationIfUnknown;
  s.skipDestinationIfUnknown = false;
  s.parameter = parameter;
  if (name == "u" && hasParameter) {
    const Step step = CharacterStep(s, parameter & 0xFFFF, at, false);
    s.unicodeFallback = s.character.unicodeSkip;
    return step;
  }
  const RtfKeyword* row = FindRtfKeyword(name);
  if (row == nullptr) {
    if (starred) s.destination = RtfDestinationState::kSkip;
    return std::nullopt;
  }
  switch (row->kind) {
    case RtfKeywordKind::kCharacter:
      return CharacterStep(s, row->value, at, true);
    case RtfKeywordKind::kDestination:
      s.destination = RtfDestinationState::kSkip;
      return std::nullopt;
    case RtfKeywordKind::kProperty:
      if (s.destination != RtfDestinationState::kSkip) {
        const int32_t value = row->alwaysDefault || !hasParameter ? row->value : parameter;
        ApplyProperty(s, static_cast<RtfProperty>(row->index), value);
      }
      return std::nullopt;
    case RtfKeywordKind::kSpecial:
      return SpecialKeyword(s, static_cast<RtfSpecial>(row->index), parameter, at);
  }
  return RtfResult::kBadTable;
}

// ParseKeyword - after a backslash at `at`: a control symbol, or letters with an optional
// signed parameter; a space after them belongs to the keyword, any other character is read
// again.
Step ParseKeyword(RtfReaderState& s, size_t at) {
  int32_t c = ReadChar(s);
  if (c == kEnd) return RtfResult::kEndInKeyword;
  std::string name;
  if (!IsLetter(c)) {
    // A symbol outside ASCII is no keyword of the table: it stays unknown (empty).
    if (c < 0x80) name.push_back(static_cast<char>(c));
    return TranslateKeyword(s, name, false, 0, at);
  }
  while (IsLetter(c)) {
    if (name.size() == kRtfMaxKeyword) return RtfResult::kKeywordTooLong;
    name.push_back(static_cast<char>(c));
    if ((c = ReadChar(s)) == kEnd) return RtfResult::kEndInKeyword;
  }
  bool hasParameter = false;
  int64_t value = 0;
  const bool negative = c == '-';
  if (negative || IsDigit(c)) {
    hasParameter = true;
    size_t length = 0;
    if (negative) {
      ++length;
      if ((c = ReadChar(s)) == kEnd) return RtfResult::kEndInKeyword;
    }
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    while (IsDigit(c)) {
      if (++length > kRtfMaxKeyword) return RtfResult::kKeywordTooLong;
      value = std::min(value * 10 + (c - '0'), kLimit);
      if ((c = ReadChar(s)) == kEnd) return RtfResult::kEndInKeyword;
    }
    value = negative ? -value : std::min(value, kLimit - 1);
  }
  if (c != ' ') --s.position;
  return TranslateKeyword(s, name, hasParameter, static_cast<int32_t>(value), at);
}

// Scan - the main loop, from the current position to what the mode looks for.
RtfResult Scan(RtfReaderState& s) {
  ClearLine(s);
  for (;;) {
    if (s.depth < 0) return RtfResult::kStackUnderflow;
    const size_t at = s.position;
    const int32_t c = ReadChar(s);
    if (c == kEnd) break;
    Step step;
    if (s.internal == RtfInternalState::kBinary) {
      step = CharacterStep(s, c, at, !s.utf16);
    } else if (c == '\r' || c == '\n') {
      continue;
    } else if (c == '\\') {
      step = ParseKeyword(s, at);
    } else if (c == '{') {
      s.unicodeFallback = 0;
      step = PushState(s);
    } else if (c == '}') {
      s.unicodeFallback = 0;
      step = PopState(s);
    } else if (s.internal == RtfInternalState::kHex) {
      const int digit = HexDigit(c);
      if (digit < 0) return RtfResult::kInvalidHex;
      s.hexValue = s.hexValue << 4 | static_cast<unsigned>(digit);
      if (++s.hexDigits == 2) {
        s.internal = RtfInternalState::kNormal;
        step = TextCharacter(s, static_cast<int32_t>(s.hexValue), s.hexStart, true);
      }
    } else if (s.internal == RtfInternalState::kNormal) {
      step = TextCharacter(s, c, at, !s.utf16);
    } else {
      return RtfResult::kInvalidState;
    }
    if (step) return *step;
  }
  if (s.depth > 0) return RtfResult::kUnmatchedBrace;
  if (s.depth < 0) return RtfResult::kStackUnderflow;
  return s.mode == RtfReaderMode::kFullParse ? RtfResult::kOk : RtfResult::kEndOfInput;
}

void SetInput(RtfReaderState& s, std::string_view buffer) {
  s.narrow = buffer;
  s.wide = {};
  s.utf16 = false;
  s.position = 0;
}

void SetInput(RtfReaderState& s, std::u16string_view buffer) {
  s.narrow = {};
  s.wide = buffer;
  s.utf16 = true;
  s.position = 0;
}

}  // namespace

void RtfReaderInit(RtfReaderState& state) { state = RtfReaderState{}; }

RtfResult RtfValidate(std::string_view buffer, RtfReaderState& state) {
  SetInput(state, buffer);
  return Scan(state);
}

RtfResult RtfValidate(std::u16string_view buffer, RtfReaderState& state) {
  SetInput(state, buffer);
  return Scan(state);
}

RtfResult RtfScanBuffer(std::string_view buffer, RtfReaderState& state) {
  SetInput(state, buffer);
  state.mode = RtfReaderMode::kLineByLine;
  return Scan(state);
}

RtfResult RtfScanBuffer(std::u16string_view buffer, RtfReaderState& state) {
  SetInput(state, buffer);
  state.mode = RtfReaderMode::kLineByLine;
  return Scan(state);
}

RtfResult RtfScanNext(RtfReaderState& state) {
  state.mode = RtfReaderMode::kLineByLine;
  return Scan(state);
}

void RtfReaderFree(RtfReaderState& state) {
  state.stack.clear();
  state = RtfReaderState{};
}

}  // namespace drelm::engine::rtf
