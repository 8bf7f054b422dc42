// command_line.h - the editor's command line.
//
// The console starts the editor with "/d<n>" (edit HTML disclaimer n of the working copy) and
// adds " /p" for a plain-text disclaimer; a file name instead opens that file. Arguments are
// read left to right and a later "d" switch or file wins over an earlier one.
//
// On this platform a file path also begins with "/", so an argument that begins with "/" is a
// switch only when it holds no second "/": "/d3" and "/p" are switches, "/home/a/x.htm" is a
// file. A file that lies directly in the root folder can be named "//x.htm" or by a relative
// path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace drelm::editor {

// EditorMode - the values of the application's mode field.
enum class EditorMode : int { kPlainText = 0, kHtml = 1 };

// ShellCommand - what the start does with the document.
enum class ShellCommand { kFileNew, kFileOpen };

// CommandLine - what the arguments asked for.
struct CommandLine {
  std::string program_path;
  std::string document_path;
  int disclaimer_index = -1;  // -1: no disclaimer record
  EditorMode mode = EditorMode::kHtml;
  ShellCommand shell_command = ShellCommand::kFileNew;
  std::string shell_file_name;
  bool taken = false;  // a "d" switch or a file was given
};

// ParseCommandLine - the arguments, program path first. Unknown switches are ignored.
[[nodiscard]] CommandLine ParseCommandLine(const std::vector<std::string>& args);

// ReadSignedDecimal - leading blanks and a sign allowed, stops at the first other character;
// no digits gives 0 and values beyond the 32-bit range are held at its ends.
[[nodiscard]] int ReadSignedDecimal(std::string_view text) noexcept;

}  // namespace drelm::editor
