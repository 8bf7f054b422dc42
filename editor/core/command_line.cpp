// command_line.cpp - the editor's argument scan.
#include "editor/core/command_line.h"

#include <climits>
#include <cstdint>

namespace drelm::editor {
namespace {

// IsSwitch - "-x", or "/x" that is not a path.
bool IsSwitch(std::string_view arg) {
  if (arg.empty()) return false;
  if (arg[0] == '-') return true;
  return arg[0] == '/' && arg.find('/', 1) == std::string_view::npos;
}

// LowerAscii - the switch letter without regard to case.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// ReadSignedDecimal - the reading rule of the "d" switch.
int ReadSignedDecimal(std::string_view text) noexcept {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

// ParseCommandLine - one pass over the arguments after the program path.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  if (!args.empty()) line.program_path = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (IsSwitch(arg)) {
      const char letter = arg.size() > 1 ? LowerAscii(arg[1]) : '\0';
      if (letter == 'd') {
        line.disclaimer_index = ReadSignedDecimal(arg.substr(2));
        line.document_path.clear();
        line.shell_file_name.clear();
        line.shell_command = ShellCommand::kFileNew;
        line.taken = true;
      } else if (letter == 'p') {
        line.mode = EditorMode::kPlainText;
      }
      continue;
    }
    line.document_path = std::string(arg);
    line.shell_file_name = std::string(arg);
    line.shell_command = ShellCommand::kFileOpen;
    line.taken = true;
  }
  return line;
}

}  // namespace drelm::editor
