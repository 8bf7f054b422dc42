// The real service moving configurations: HREAD checked with zlib and hivexsh, HWRITE's checks,
// the machine-local entries that never travel, and the keys a client may not touch.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/service/pipe_client.h"
#include "common/registry/registry.h"
#include "common/registry/registry_hive.h"
#include "harnwick_suite.h"
#include "platform/text/utf.h"

namespace drelm::service::testing {
namespace {

using platform::registry::HKEY_LOCAL_MACHINE;
constexpr char16_t kProduct[] = u"Software\\Hollinar\\Drelm Disclaimer";
constexpr char16_t kSource[] = u"Software\\Hollinar\\KESTTMP";
constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kEAccessDenied = static_cast<int32_t>(0x80070005u);
// HRESULT_FROM_WIN32(ERROR_BADDB): the hive is not a sound registry file.
constexpr int32_t kEBadDb = static_cast<int32_t>(0x800703F1u);

std::u16string Key(const char16_t* base, const char16_t* sub) { return std::u16string(base) + sub; }

std::string ReadString(const std::u16string& key, const char16_t* name) {
  char text[256] = {};
  common::RegReadStringAOrEmpty(HKEY_LOCAL_MACHINE, key.c_str(), name, text, sizeof text);
  return text;
}

void WriteString(const std::u16string& key, const char16_t* name, const char* text) {
  ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, key.c_str(), name, text), 1);
}

// The request as the console sends it: text zero-filled to 260 bytes.
std::string HRequest(const std::string& text) {
  std::string request = text;
  request.resize(260, '\0');
  return request;
}

// SendBlob - HWRITE of key with the blob; the reply.
common::PipeReply SendBlob(const std::string& key, const std::vector<unsigned char>& blob) {
  std::string request = HRequest("HWRITE" + key);
  common::PipeReply reply;
  common::PipeSendDataDefault(kPipe, request.data(), request.size(), blob.data(), blob.size(), &reply);
  return reply;
}

// Hive - a key tree saved in this process as hive file bytes.
std::vector<uint8_t> Hive(const char16_t* key) {
  std::vector<uint8_t> hive;
  EXPECT_EQ(common::RegSaveKeyToBuffer(HKEY_LOCAL_MACHINE, key, &hive), 0);
  return hive;
}

// FramedBlob - hive bytes with a sound frame: their size and CRC-32 (zlib's), and the trailer.
std::vector<unsigned char> FramedBlob(const std::vector<uint8_t>& hive) {
  std::vector<unsigned char> blob(hive.size() + 12, 0);
  uint32_t size = static_cast<uint32_t>(hive.size());
  uint32_t crc = static_cast<uint32_t>(crc32(0, hive.data(), static_cast<uInt>(hive.size())));
  std::memcpy(blob.data(), &size, 4);
  std::memcpy(blob.data() + 4, &crc, 4);
  std::memcpy(blob.data() + 8, hive.data(), hive.size());
  return blob;
}

// Blob - a framed hive of a key tree saved in this process.
std::vector<unsigned char> Blob(const char16_t* key) { return FramedBlob(Hive(key)); }

class SettingsTransferTest : public HarnwickSuite {
 protected:
  // The receiving machine's live configuration, and a different one to send.
  void SetUp() override {
    HarnwickSuite::SetUp();
    for (const char16_t* key : {kProduct, kSource}) (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, key);
    struct {
      const char16_t* subkey;
      const char16_t* name;
      const char* live;
      const char* sent;
    } rows[] = {
        {u"", u"Installation path", "/opt/local", "/opt/remote"},
        {u"", u"Version", "1.0", "9.9"},
        {u"", u"User name", "local user", "remote user"},
        {u"", u"Other", "live", "sent"},
        {u"\\Statistics", u"Mails", "5", "99"},
        {u"\\Status", u"Mark", "local", "remote"},
        {u"\\Domains\\local.example", u"Name", "local.example", nullptr},
        {u"\\Domains\\sent.example", u"Name", nullptr, "sent.example"},
        {u"\\Cluster", u"Node", "local", nullptr},
    };
    for (const auto& row : rows) {
      if (row.live) WriteString(Key(kProduct, row.subkey), row.name, row.live);
      if (row.sent) WriteString(Key(kSource, row.subkey), row.name, row.sent);
    }
    ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, Key(kSource, u"\\Settings").c_str(), u"Update", 2), 1);
  }

  // The live configuration as it was before any transfer.
  static void ExpectLiveUnchanged() {
    EXPECT_EQ(ReadString(kProduct, u"Other"), "live");
    EXPECT_TRUE(common::RegKeyExists(HKEY_LOCAL_MACHINE, Key(kProduct, u"\\Domains\\local.example").c_str()));
    EXPECT_FALSE(common::RegKeyExists(HKEY_LOCAL_MACHINE, Key(kProduct, u"\\Domains\\sent.example").c_str()));
  }
};

TEST_F(SettingsTransferTest, HreadSendsAFramedHiveThatZlibAndHivexshAccept) {
  for (const char* letter : {"HREAD", "hread"}) {
    std::string request = HRequest(std::string(letter) + "Software\\Hollinar\\Drelm Disclaimer");
    std::vector<unsigned char> blob;
    ASSERT_EQ(common::PipeCommandWithData(kPipe, request.data(), request.size(), &blob), 1) << letter;
    ASSERT_GE(blob.size(), 12u);
    uint32_t size = 0, crc = 0;
    std::memcpy(&size, blob.data(), 4);
    std::memcpy(&crc, blob.data() + 4, 4);
    ASSERT_EQ(size, blob.size() - 12);
    EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, blob.data() + 8, size)));

    std::string hive = std::string(std::getenv("DRELM_ROOT")) + "/read.hive";
    std::ofstream(hive, std::ios::binary).write(reinterpret_cast<const char*>(blob.data() + 8), size);
    std::string listing = RunShell("printf 'cd \\\\Domains\\nls\\ncd \\\\\\nlsval\\n' | hivexsh '" + hive + "'");
    EXPECT_NE(listing.find("local.example"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"Installation path\"=\"/opt/local\""), std::string::npos) << listing;
  }
}

TEST_F(SettingsTransferTest, HwriteOfTheProductKeyKeepsLocalEntriesAndReplacesDomainsWhole) {
  // The product key however a client spells it.
  for (const char* key : {"Software\\Hollinar\\Drelm Disclaimer", "software/HOLLINAR//drelm disclaimer\\"}) {
    SCOPED_TRACE(key);
    SetUp();
    common::PipeReply reply = SendBlob(key, Blob(kSource));
    ASSERT_EQ(reply.status, 0) << reply.text;

    EXPECT_EQ(ReadString(kProduct, u"Other"), "sent");
    EXPECT_EQ(ReadString(kProduct, u"Installation path"), "/opt/local");
    EXPECT_EQ(ReadString(kProduct, u"Version"), "1.0");
    EXPECT_EQ(ReadString(kProduct, u"User name"), "local user");
    EXPECT_EQ(ReadString(Key(kProduct, u"\\Statistics"), u"Mails"), "5");
    EXPECT_EQ(ReadString(Key(kProduct, u"\\Status"), u"Mark"), "local");
    EXPECT_TRUE(common::RegKeyExists(HKEY_LOCAL_MACHINE, Key(kProduct, u"\\Domains\\sent.example").c_str()));
    EXPECT_FALSE(common::RegKeyExists(HKEY_LOCAL_MACHINE, Key(kProduct, u"\\Domains\\local.example").c_str()));
    // A replaced subkey the sender lacks is gone; the staging key is not left behind.
    EXPECT_FALSE(common::RegKeyExists(HKEY_LOCAL_MACHINE, Key(kProduct, u"\\Cluster").c_str()));
    EXPECT_FALSE(common::RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\KESTTMPIMLD"));
    EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, Key(kProduct, u"\\Settings").c_str(), u"Update", 0), 2u);
  }
}

TEST_F(SettingsTransferTest, HwriteBelowTheProductKeyRestoresInPlace) {
  common::PipeReply reply = SendBlob("Software\\Hollinar\\Drelm Disclaimer\\Domains",
                                     Blob(Key(kSource, u"\\Domains").c_str()));
  ASSERT_EQ(reply.status, 0) << reply.text;
  EXPECT_TRUE(common::RegKeyExists(HKEY_LOCAL_MACHINE, Key(kProduct, u"\\Domains\\sent.example").c_str()));
  EXPECT_EQ(ReadString(kProduct, u"Other"), "live");
  EXPECT_EQ(ReadString(Key(kProduct, u"\\Statistics"), u"Mails"), "5");
}

TEST_F(SettingsTransferTest, HwriteRefusesBadBlobsSizeBeforeCrc) {
  std::vector<unsigned char> good = Blob(kSource);
  const uint32_t good_crc = static_cast<uint32_t>(crc32(0, good.data() + 8, static_cast<uInt>(good.size() - 12)));

  // 4,100 bytes of data under a size field of 4,096, and a CRC that is wrong too.
  std::vector<unsigned char> sized(4100 + 12, 'x');
  uint32_t size = 4096, crc = 1;
  std::memcpy(sized.data(), &size, 4);
  std::memcpy(sized.data() + 4, &crc, 4);

  std::vector<unsigned char> flipped = good;
  flipped[8 + (good.size() - 12) / 2] ^= 0x01;
  char crc_text[128];
  std::snprintf(crc_text, sizeof crc_text, "(CRC error, received 0x%08X, expected 0x%08X).",
                static_cast<unsigned>(crc32(0, flipped.data() + 8, static_cast<uInt>(flipped.size() - 12))), good_crc);

  // A header alone, and a blob that says it is 1 GiB.
  std::vector<unsigned char> header_only(8, 0);
  std::vector<unsigned char> huge = good;
  uint32_t gib = 1u << 30;
  std::memcpy(huge.data(), &gib, 4);

  struct Case {
    const char* name;
    std::vector<unsigned char> blob;
    std::string text;
  } cases[] = {
      {"size error first", sized, "(size error, received 0x00001004, expected 0x00001000)."},
      {"one flipped byte", flipped, crc_text},
      {"header only", header_only, "size error"},
      {"declared 1 GiB", huge, "expected 0x40000000"},
  };
  for (const Case& c : cases) {
    common::PipeReply reply = SendBlob("Software\\Hollinar\\Drelm Disclaimer", c.blob);
    EXPECT_EQ(reply.status, kEInvalidArg) << c.name;
    EXPECT_NE(reply.text.find(c.text), std::string::npos) << c.name << ": " << reply.text;
    ExpectLiveUnchanged();
  }
}

TEST_F(SettingsTransferTest, HwriteOfADamagedHiveInASoundFrameChangesNothing) {
  // The frame's size and CRC are right for the bytes sent; the hive inside is damaged, so the
  // restore refuses it whole and the transaction leaves the live configuration as it was.
  const std::vector<uint8_t> good = Hive(kSource);
  ASSERT_GT(good.size(), 4096u + 32u);
  std::vector<uint8_t> cut = good;
  cut.resize(cut.size() - 100);  // the last hbin ends short
  std::vector<uint8_t> zero_cell = good;
  std::memset(zero_cell.data() + 4096 + 32, 0, 4);  // the first cell of the first hbin: size 0

  const char* keys[] = {"Software\\Hollinar\\Drelm Disclaimer", "Software\\Hollinar\\Drelm Disclaimer\\Domains"};
  for (const auto& [name, hive] : {std::pair{"hbin cut short", cut}, std::pair{"cell of size zero", zero_cell}}) {
    for (const char* key : keys) {
      common::PipeReply reply = SendBlob(key, FramedBlob(hive));
      EXPECT_EQ(reply.status, kEBadDb) << name << " into " << key << ": " << reply.text;
      EXPECT_EQ(reply.text, "Failed to update the disclaimer settings.") << name << " into " << key;
      ExpectLiveUnchanged();
      EXPECT_EQ(ReadString(Key(kProduct, u"\\Cluster"), u"Node"), "local") << name << " into " << key;
      EXPECT_FALSE(common::RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\KESTTMPIMLD"));
    }
  }
}

TEST_F(SettingsTransferTest, KeysOutsideTheProductAndItsStatusAreRefused) {
  const char* keys[] = {"Software\\Other", "Software\\Hollinar\\KESTTMP", "Software\\Hollinar\\Drelm Disclaimer2",
                        "Software\\Hollinar\\Drelm Disclaimer\\Status", "software/hollinar/drelm disclaimer/STATUS/x",
                        "SYSTEM\\CurrentControlSet\\Services\\EventLog"};
  for (const char* key : keys) {
    common::PipeReply reply = SendBlob(key, Blob(kSource));
    EXPECT_EQ(reply.status, kEAccessDenied) << key << ": " << reply.text;
    ExpectLiveUnchanged();
    EXPECT_EQ(ReadString(Key(kProduct, u"\\Status"), u"Mark"), "local");
  }
  EXPECT_FALSE(common::RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Other"));
  EXPECT_EQ(ReadString(kSource, u"Other"), "sent");

  std::string request = HRequest("HREADSoftware\\Other");
  std::vector<unsigned char> data;
  ASSERT_EQ(common::PipeCommandWithData(kPipe, request.data(), request.size(), &data), 1);
  EXPECT_EQ(common::DecodePipeReply(reinterpret_cast<const char*>(data.data()), data.size()).status, kEAccessDenied);
}

}  // namespace
}  // namespace drelm::service::testing
