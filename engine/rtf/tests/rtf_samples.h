// rtf_samples.h - deterministic RTF bodies for the codec tests and benchmarks.
//
// SampleTextRtf is what mail clients write for a text message: a font and colour table, then
// paragraphs of words with a little formatting and escaped accents. SamplePictureHex is an
// embedded picture as RTF stores it: a "pict" group of hexadecimal digits, rows of a bitmap
// with flat areas and noise, so some of it repeats and most of it does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::engine::rtf {

inline std::string SampleTextRtf(size_t size) {
  static const char* const kWords[] = {
      "meeting", "the", "quarterly", "report", "attached", "please", "review", "before",
      "Friday", "regards", "invoice", "number", "delivery", "schedule", "customer", "team",
      "we", "will", "discuss", "budget", "and", "next", "steps", "caf\\'e9", "thanks"};
  std::string out =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 "
      "Arial;}{\\f1\\fmodern Courier New;}}\r\n{\\colortbl ;\\red0\\green0\\blue255;}\r\n"
      "\\uc1\\pard\\f0\\fs20 ";
  uint32_t state = 12345;
  size_t wordsInLine = 0;
  while (out.size() + 8 < size) {
    state = state * 1103515245u + 12345u;
    const uint32_t pick = state >> 16;
    if (pick % 29 == 0) out += "\\b ";
    out += kWords[pick % (sizeof kWords / sizeof kWords[0])];
    if (pick % 29 == 0) out += "\\b0";
    out += ' ';
    if (++wordsInLine == 12) {
      out += "\\par\r\n";
      wordsInLine = 0;
    }
  }
  out += "\\par\r\n}";
  return out;
}

inline std::string SamplePictureHex(size_t size, uint32_t seed) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "{\\rtf1{\\pict\\pngblip\\picw200\\pich200\r\n";
  uint32_t state = seed;
  std::string row(64, '\0');
  while (out.size() + 200 < size) {
    for (size_t i = 0; i < row.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      if ((state >> 28) < 9) row[i] = static_cast<char>(state >> 8);  // noise; the rest stays flat
    }
    for (char c : row) {
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    }
    out += "\r\n";
  }
  out += "}}";
  return out;
}

// SampleOldestReplay - random bytes that fill the dictionary exactly once, then the bytes the
// dictionary's oldest positions still hold (the prebuffer): the only long match for them starts
// at the write position, which a reference must never name (it is the end marker).
inline std::string SampleOldestReplay(std::string_view prebuffer) {
  constexpr size_t kFill = 4096 - 207;
  std::string out(kFill, '\0');
  uint32_t state = 99;
  for (auto& c : out) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  out += prebuffer;
  return out;
}

}  // namespace drelm::engine::rtf
