// group_loader.cpp - one group's members from the store, the directory or an address list.
#include "engine/domains/group_loader.h"

#include <exception>
#include <vector>

#include "common/codecs/base64.h"
#include "common/codecs/rc4.h"
#include "engine/domains/store_reads.h"
#include "platform/directory/directory_path.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::domains {

using platform::text::FormatString;

const BuiltInGroup* FindBuiltInGroup(int32_t number) noexcept {
  for (const auto& group : kBuiltInGroups) {
    if (group.number == number) return &group;
  }
  return nullptr;
}

std::u16string UserGroupKeyPath(int32_t number) {
  return FormatString(u"%ls\\%d", std::u16string(kUserGroupsKey), number);
}

namespace {

// IsBlank - the blanks trimmed around list pieces.
constexpr bool IsBlank(char16_t c) noexcept {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Trim - the piece without leading and trailing blanks.
std::u16string_view Trim(std::u16string_view text) noexcept {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// StartsWithNoCase - ASCII case-insensitive prefix test.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// GroupSource - where one group's values are: its key (below the product key), the names of
// its values and the name it is shown and looked up by.
struct GroupSource {
  std::u16string key;
  std::u16string prefix;  // "" for user-defined groups, "<name> " for built-in ones
  std::u16string displayName;
  bool builtIn = false;

  // ValueName - "type", "AD", ... with the built-in prefix in front.
  [[nodiscard]] std::u16string ValueName(std::u16string_view name) const {
    return prefix + std::u16string(name);
  }
};

// ReadValueText - a text value of the group's key, empty when absent.
std::u16string ReadValueText(const GroupLoadContext& context, const GroupSource& source,
                             std::u16string_view name) {
  return detail::ReadText(context.productKey, source.key, source.ValueName(name).c_str())
      .value_or(std::u16string());
}

// Credentials - "ADU" and the decoded "ADP" of the group's own key.
DirectoryCredentials Credentials(const GroupLoadContext& context, const GroupSource& source) {
  DirectoryCredentials credentials;
  credentials.user = ReadValueText(context, source, u"ADU");
  credentials.password =
      ReadProtectedGroupValue(context.productKey, source.key, source.ValueName(u"ADP"))
          .value_or(std::u16string());
  return credentials;
}

// ReadDirectory - the members through the directory seam; null and the log line on failure.
std::shared_ptr<const GroupMemberList> ReadDirectory(const GroupLoadContext& context,
                                                     const GroupSource& source,
                                                     std::u16string_view path,
                                                     const DirectoryCredentials* credentials,
                                                     const char16_t* failureFormat) {
  MemberReadResult read = context.directory.ReadGroupMembers(path, credentials);
  if (read.result < 0) {
    context.sink.LogMsg(2, FormatString(failureFormat, source.displayName, read.errorText));
    return nullptr;
  }
  auto list = std::make_shared<GroupMemberList>();
  for (auto& member : read.members) list->Add(std::move(member));
  return list;
}

// LoadMembers - the members by the group's type; null on failure (after its log line).
std::shared_ptr<const GroupMemberList> LoadMembers(const GroupLoadContext& context,
                                                   const GroupSource& source, uint32_t type) {
  switch (static_cast<GroupType>(type)) {
    case GroupType::kDirectory:
    case GroupType::kDirectoryWithCredentials: {
      std::u16string path = source.builtIn ? std::u16string() : ReadValueText(context, source, u"DN");
      if (path.empty()) path = source.displayName;
      if (static_cast<GroupType>(type) == GroupType::kDirectory) {
        return ReadDirectory(context, source, path, nullptr, u"Failed to load the group '%ls' (%ls)");
      }
      const DirectoryCredentials credentials = Credentials(context, source);
      return ReadDirectory(context, source, path, &credentials,
                           u"Failed to load the group '%ls' with authentication (%ls)");
    }
    case GroupType::kRemoteForest:
    case GroupType::kRemoteForestWithCredentials: {
      const std::u16string path =
          RemoteGroupPath(ReadValueText(context, source, u"AD"), source.displayName,
                          ReadValueText(context, source, u"DN"));
      if (static_cast<GroupType>(type) == GroupType::kRemoteForest) {
        return ReadDirectory(context, source, path, nullptr,
                             u"Failed to load the remote AD group '%ls' (%ls)");
      }
      const DirectoryCredentials credentials = Credentials(context, source);
      return ReadDirectory(context, source, path, &credentials,
                           u"Failed to load the remote AD group '%ls' with authentication (%ls)");
    }
    case GroupType::kAddressList: {
      auto list = std::make_shared<GroupMemberList>(
          ParseAddressList(ReadValueText(context, source, u"LIST")));
      if (list->Size() == 0) {
        context.sink.LogMsg(2, FormatString(u"Failed to load the list for group '%ls'",
                                            source.displayName));
        return nullptr;
      }
      return list;
    }
  }
  return std::make_shared<GroupMemberList>();
}

}  // namespace

std::shared_ptr<const GroupMemberList> LoadGroup(const GroupLoadContext& context, int32_t number,
                                                 const GroupSlot& slot) {
  if (!slot.IsOn()) return nullptr;
  try {
    GroupSource source;
    uint32_t type = 0;
    if (number >= 0) {
      source.key = UserGroupKeyPath(number);
      type = detail::ReadDword(context.productKey, source.key, u"Group type", 0);
      source.displayName = ReadValueText(context, source, u"Name");
    } else if (const BuiltInGroup* builtIn = FindBuiltInGroup(number)) {
      source.key = std::u16string(kGroupsKey);
      source.prefix = std::u16string(builtIn->valuePrefix) + u" ";
      source.displayName = builtIn->directoryName;
      source.builtIn = true;
      type = detail::ReadDword(context.productKey, source.key, source.ValueName(u"type").c_str(), 0);
    } else {
      context.sink.LogMsg(2, FormatString(u"Invalid group index %X", number));
      slot.SwitchOff();
      return nullptr;
    }
    auto list = LoadMembers(context, source, type);
    if (!list) slot.SwitchOff();
    return list;
  } catch (const std::exception& e) {
    context.sink.LogMsg(2, FormatString(u"%hs", e.what()));
    slot.SwitchOff();
    return nullptr;
  }
}

GroupMemberList ParseAddressList(std::u16string_view list) {
  GroupMemberList members;
  while (!list.empty()) {
    const size_t comma = list.find(u',');
    const std::u16string_view piece = Trim(list.substr(0, comma));
    if (!piece.empty()) members.Add(GroupMember{std::nullopt, std::u16string(piece)});
    if (comma == std::u16string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return members;
}

std::u16string RemoteGroupPath(std::u16string_view server, std::u16string_view name,
                               std::u16string_view base) {
  namespace dir = platform::directory;
  std::u16string dn = u"CN=";
  dn += platform::text::Utf8ToUtf16(dir::EscapeDnValue(platform::text::Utf16ToUtf8(name)));
  dn += u",";
  if (!StartsWithNoCase(base, u"cn=") && !StartsWithNoCase(base, u"ou=")) dn += u"CN=Users,";
  dn += base;
  dir::DirectoryPath path;
  path.scheme = dir::PathScheme::kGlobalCatalog;
  path.server = platform::text::Utf16ToUtf8(server) + ":3268";
  path.dn = platform::text::Utf16ToUtf8(dn);
  return platform::text::Utf8ToUtf16(dir::FormatDirectoryPath(path));
}

std::optional<std::u16string> DecodeProtectedGroupValue(std::string_view stored) {
  std::optional<std::string> bytes = common::Base64DecodeToString(stored);
  if (!bytes) return std::nullopt;
  common::Rc4Crypt(bytes->data(), bytes->size(), kProtectedValueKey.data(),
                   kProtectedValueKey.size());
  std::u16string text;
  text.reserve(bytes->size() / 2);
  for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<uint8_t>((*bytes)[i]) |
                                            static_cast<uint8_t>((*bytes)[i + 1]) << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::optional<std::u16string> ReadProtectedGroupValue(HKEY productKey, std::u16string_view subkey,
                                                      std::u16string_view name) {
  const std::u16string valueName(name);
  const std::optional<std::string> stored =
      detail::ReadNarrowText(productKey, subkey, valueName.c_str());
  if (!stored) return std::nullopt;
  return DecodeProtectedGroupValue(*stored);
}

}  // namespace drelm::engine::domains
