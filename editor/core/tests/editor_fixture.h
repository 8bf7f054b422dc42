// editor_fixture.h - a working copy in a private DRELM_ROOT and a host that records what the
// editor showed and answers from a script.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/disclaimer/disclaimer_record.h"
#include "editor/core/editor_app.h"
#include "editor/core/editor_document.h"
#include "editor/core/editor_host.h"

namespace drelm::editor::testing {

// RecordingHost - every message and question in order; answers come from the queues (the
// defaults when a queue is empty: Yes, Yes, no file).
class RecordingHost : public EditorHost {
 public:
  struct Shown {
    std::u16string text;
    MessageIcon icon;
  };

  void ShowMessage(std::u16string_view text, MessageIcon icon) override;
  bool AskYesNo(std::u16string_view caption, std::u16string_view question) override;
  PromptAnswer AskYesNoCancel(std::u16string_view question) override;
  std::optional<std::string> AskSaveFileName(const FileFilter& filter,
                                             std::u16string_view suggested) override;
  std::optional<std::string> AskOpenFileName(const FileFilter& filter) override;
  void RequestClose() override { ++close_requests; }

  std::vector<Shown> messages;
  std::vector<std::u16string> questions;
  std::deque<bool> yes_no_answers;
  std::deque<PromptAnswer> save_answers;
  std::optional<std::string> file_name;
  std::u16string suggested_name;
  std::u16string filter_patterns;
  int close_requests = 0;
};

// EditorTest - machine and user stores under a fresh DRELM_ROOT, with the working copy key.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Seed - writes a record of the working copy (appending when index == Count).
  static void Seed(int type, int index, std::u16string_view name, std::u16string_view top,
                   std::u16string_view signature, std::u16string_view bottom,
                   uint32_t charset = 0);
  // StartApp - an application started with the arguments after the program path.
  bool StartApp(std::vector<std::string> args);
  // UpdateSettings - KESTTMP "Update settings" (0 when missing).
  static uint32_t UpdateSettings();
  // SetDisclaimerSize - the working copy's "Disclaimer size".
  static void SetDisclaimerSize(uint32_t size);

  CScrivaneDoc& Doc() { return *app_->Document(); }

  std::filesystem::path root_;
  RecordingHost host_;
  std::unique_ptr<CScrivaneApp> app_;
};

}  // namespace drelm::editor::testing
