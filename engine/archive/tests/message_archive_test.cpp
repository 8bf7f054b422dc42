// The raw archive: names from the subject or the time, archives that never overwrite each
// other, writes that fail as failures and leave no part behind, the archive modes of the
// export, and the seam of the TNEF rebuild.
#include "engine/archive/message_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <regex>

#include "archive_fixture.h"
#include "engine/report/log_settings.h"
#include "engine/report/statistics.h"
#include "engine/report/unique_file.h"
#include "platform/text/hresult.h"
#include "platform/text/utf.h"

namespace drelm::engine::archive {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using platform::text::Utf16ToUtf8;

class MessageArchiveTest : public testing::ArchiveTest {
 protected:
  // Save - SaveMessageToFile of content into the archive folder; path receives the name.
  HResult Save(std::string_view content, std::string* path = nullptr,
               const TnefRebuild& rebuild = {}) {
    MailDetails details;
    details.content = content;
    char16_t name[1024];
    const HResult result = SaveMessageToFile(details, archive_.u16string(), name, 1024, rebuild);
    if (path != nullptr) *path = Utf16ToUtf8(name);
    return result;
  }
  uint32_t Archived() const {
    return report::CurrentStatistics()
        .counters[static_cast<size_t>(report::StatCounter::kArchivedMessages)];
  }
};

TEST_F(MessageArchiveTest, SubjectsNameTheArchivesAndEqualSubjectsNeverOverwrite) {
  const std::string first = "From: a@example.com\r\nSubject: Re: a/b\r\n\r\nfirst\r\n";
  const std::string second = "Subject: Re: a/b\r\nFrom: b@example.com\r\n\r\nsecond\r\n";
  std::string path1, path2;
  ASSERT_EQ(Save(first, &path1), platform::text::kSOk);
  ASSERT_EQ(Save(second, &path2), platform::text::kSOk);
  EXPECT_EQ(path1, (archive_ / "Re- a-b.eml").string());
  EXPECT_EQ(path2, (archive_ / "Re- a-b-1.eml").string());
  EXPECT_EQ(ReadFile(path1), first);
  EXPECT_EQ(ReadFile(path2), second);
  EXPECT_EQ(Archived(), 2u);
  EXPECT_THAT(LogText(), HasSubstr("Saved the message to: " + path2));
}

TEST_F(MessageArchiveTest, FileBases) {
  struct Case {
    const char* name;
    std::string content;
    std::string base;  // empty: the local time
  };
  const Case cases[] = {
      {"folded subject, tab dropped", "Subject: one\r\n\ttwo\r\n\r\nbody", "onetwo"},
      {"every reserved character", "Subject: \\/:*?<>|x\r\n\r\n", "--------x"},
      {"header name in any case", "SUBJECT: Loud\r\n\r\n", "Loud"},
      {"8-bit subject read as windows-1252", "Subject: caf\xe9\r\n\r\n", "caf\xc3\xa9"},
      {"UTF-8 subject kept", "Subject: caf\xc3\xa9\r\n\r\n", "caf\xc3\xa9"},
      {"Subject in the body only", "From: a@b\r\n\r\nSubject: no\r\n", ""},
      {"empty subject", "Subject: \r\n\r\nbody", ""},
      {"subject of control characters only", "Subject: \x01\x02\r\n\r\n", ""},
      {"no headers at all", "just text", ""},
  };
  const std::regex time_stamp("20[0-9]{12}");
  for (const Case& c : cases) {
    const std::string base = ArchiveFileBase(c.content);
    if (c.base.empty())
      EXPECT_TRUE(std::regex_match(base, time_stamp)) << c.name << ": " << base;
    else
      EXPECT_EQ(base, c.base) << c.name;
  }
}

TEST_F(MessageArchiveTest, LongSubjectsAreCutToWholeCharacters) {
  std::string subject;
  for (int i = 0; i < 300; ++i) subject += "\xf0\x9f\x98\x80";  // U+1F600, a surrogate pair
  const std::string base = ArchiveFileBase("Subject: " + subject + "\r\n\r\n");
  EXPECT_TRUE(platform::text::IsValidUtf8(base));
  EXPECT_EQ(base.size(), 129u * 4);  // 258 of the 259 characters: the last pair does not fit
  std::string path;
  ASSERT_EQ(Save("Subject: " + subject + "\r\n\r\nbody", &path), platform::text::kSOk);
  EXPECT_LE(std::filesystem::path(path).filename().string().size(), report::kMaxFileNameBytes);
}

TEST_F(MessageArchiveTest, MissingContentAndFolder) {
  MailDetails empty;
  EXPECT_EQ(SaveMessageToFile(empty, archive_.u16string(), nullptr, 0), platform::text::kEFail);
  MailDetails details;
  details.content = "Subject: x\r\n\r\n";
  EXPECT_EQ(SaveMessageToFile(details, u"", nullptr, 0), platform::text::kEPointer);
  EXPECT_THAT(FilesIn(archive_), ElementsAre());
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("Message content is invalid for message logging"));
  EXPECT_THAT(log, HasSubstr("Save mail path is empty"));
  EXPECT_EQ(Archived(), 0u);
}

TEST_F(MessageArchiveTest, AFolderThatTakesNoFileIsAFailure) {
  WriteFile(root_ / "plain-file", "x");
  MailDetails details;
  details.content = "Subject: x\r\n\r\n";
  const std::u16string folder = (root_ / "plain-file" / "archive").u16string();
  EXPECT_EQ(SaveMessageToFile(details, folder, nullptr, 0), static_cast<HResult>(0x80070006u));
  EXPECT_THAT(LogText(), HasSubstr("Failed to create the message file '" +
                                   (root_ / "plain-file/archive/x.eml").string() + "'"));
  EXPECT_EQ(Archived(), 0u);
}

TEST_F(MessageArchiveTest, AFailedWriteIsAFailureAndLeavesNoPartOfTheMessage) {
  // A file size limit makes the write fail part-way (EFBIG) as a full disk would.
  const std::string message = "Subject: big\r\n\r\n" + std::string(256 * 1024, 'x');
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const HResult result = Save(message);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  EXPECT_LT(result, 0);
  EXPECT_THAT(FilesIn(archive_), ElementsAre());
  EXPECT_THAT(LogText(), HasSubstr("Failed to write the message file '" +
                                   (archive_ / "big.eml").string() + "'"));
  EXPECT_THAT(LogText(), ::testing::Not(HasSubstr("Saved the message")));
  EXPECT_EQ(Archived(), 0u);
}

TEST_F(MessageArchiveTest, TheNameGoesBackOnlyWhenItFitsWhole) {
  MailDetails details;
  details.content = "Subject: fits\r\n\r\n";
  const std::string expected = (archive_ / "fits.eml").string();
  std::u16string name(expected.size(), u'?');  // one short of the terminator
  EXPECT_EQ(SaveMessageToFile(details, archive_.u16string(), name.data(),
                              static_cast<uint32_t>(name.size())),
            platform::text::kSOk);
  EXPECT_EQ(name[0], u'\0');
  EXPECT_TRUE(std::filesystem::exists(expected));  // the archive itself was written
}

TEST_F(MessageArchiveTest, ExportArchivesOnlyWhenModeAndSettingAreBoth3) {
  struct Case {
    int32_t setting;
    int32_t mode;
    bool archived;
  };
  const Case cases[] = {{3, 3, true}, {14, 14, false}, {3, 14, false}, {4, 3, false}, {12, 12, false}};
  const std::string message = "Subject: mode\r\n\r\nbody\r\n";
  for (const Case& c : cases) {
    auto settings = *report::CurrentLogSettings();
    settings.archiveMail = c.setting;
    report::PublishLogSettings(settings);
    std::filesystem::remove_all(archive_);
    std::filesystem::create_directories(archive_);
    const int32_t result = ArchiveMessage(message.data(), static_cast<uint32_t>(message.size()), c.mode);
    EXPECT_EQ(result, c.archived ? 0 : 1) << c.setting << "/" << c.mode;
    EXPECT_EQ(FilesIn(archive_).size(), c.archived ? 1u : 0u) << c.setting << "/" << c.mode;
  }
  auto settings = *report::CurrentLogSettings();
  settings.archiveMail = 3;
  report::PublishLogSettings(settings);
  EXPECT_EQ(ArchiveMessage(nullptr, 10, 3), platform::text::kEFail);
  EXPECT_EQ(ArchiveMessage(message.data(), 0, 3), platform::text::kEFail);
}

TEST_F(MessageArchiveTest, FindTnefPart) {
  struct Case {
    const char* name;
    std::string content;
    bool tnef;
  };
  const Case cases[] = {
      {"TNEF type", "Content-Type: application/ms-tnef; name=winmail.dat\r\n\r\n", true},
      {"any case", "content-type: Application/MS-TNEF\r\n\r\n", true},
      {"folded", "Content-Type: multipart/mixed;\r\n application/ms-tnef\r\n\r\n", true},
      {"plain text", "Content-Type: text/plain\r\n\r\n", false},
      {"TNEF named in the body only", "Subject: x\r\n\r\nContent-Type: application/ms-tnef\r\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    MailDetails details;
    details.content = c.content;
    EXPECT_EQ(FindTnefPart(details), c.tnef) << c.name;
  }
  EXPECT_THAT(LogText(), HasSubstr("Message content is invalid for TNEF attachment"));
}

TEST_F(MessageArchiveTest, TnefMessagesAreArchivedAsTheRebuildGivesThem) {
  const std::string tnef = "Subject: t\r\nContent-Type: application/ms-tnef\r\n\r\nAAAA\r\n";
  const std::string plain = "Subject: p\r\nContent-Type: text/plain\r\n\r\nAAAA\r\n";
  int calls = 0;
  const TnefRebuild rebuild = [&calls](const MailDetails&) -> std::optional<std::string> {
    ++calls;
    return std::string("rebuilt");
  };
  const TnefRebuild failing = [](const MailDetails&) -> std::optional<std::string> {
    return std::nullopt;
  };
  std::string path;
  ASSERT_EQ(Save(tnef, &path, rebuild), platform::text::kSOk);
  EXPECT_EQ(ReadFile(path), "rebuilt");
  ASSERT_EQ(Save(plain, &path, rebuild), platform::text::kSOk);
  EXPECT_EQ(ReadFile(path), plain);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(Save(tnef, &path, failing), platform::text::kSOk);
  EXPECT_EQ(ReadFile(path), tnef);
  ASSERT_EQ(Save(tnef, &path, DefaultTnefRebuild()), platform::text::kSOk);
  EXPECT_EQ(ReadFile(path), tnef);
}

}  // namespace
}  // namespace drelm::engine::archive
