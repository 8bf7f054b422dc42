// user_data.h - filling the fields of a disclaimer text for one message (AddDirectoryUserData).
//
// The configuration load cut every field out of the disclaimer texts and recorded where each
// one stood (config::FieldElementList). For a message, AddDirectoryUserData puts the values
// back in: the sender's directory attributes, the server values and the message's own values
// (sender, subject, recipients, attachments, date), each escaped for the body kind, photos as
// "cid:" links to picture files.
//
// Everything one message's texts share lives in MessageFields, made when the message starts
// and destroyed when it ends: the sender is looked up in the directory at most once, however
// many texts and body kinds the message takes (top, signature and bottom of the HTML body and
// of its plain-text counterparts); the date is noted once, so every text shows the same one;
// and each photo is written to one file, listed once in the details' directory images and
// removed when the MessageFields goes (directory_images.h).
//
// Contract: one MessageFields per message, used by that message's thread only; it must outlive
// the attaching of the directory images by the body layer.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/directory/directory_search.h"
#include "engine/config/field_elements.h"
#include "engine/fields/directory_images.h"
#include "engine/insert/insert_types.h"

namespace drelm::engine::fields {

using HResult = platform::directory::HResult;
using insert::DisclaimerBodyType;
using insert::InsertSink;
using insert::MailDetails;

// The directory time limit of the sender search, in seconds.
inline constexpr uint32_t kUserSearchSeconds = 30;

// DirectoryUserLookup - how the sender is found in the directory. The engine uses
// DirectoryHelpersLookup; tests may count or fail the calls.
class DirectoryUserLookup {
 public:
  virtual ~DirectoryUserLookup() = default;
  // FindUser - the users whose "mail" is address, one row each with the values of names.
  virtual HResult FindUser(std::u16string_view address, std::span<const std::u16string> names,
                           std::vector<common::DirectorySearchRow>* rows) = 0;
  // Configured - whether there is a directory to search at all.
  virtual bool Configured() { return true; }
};

// DirectoryHelpersLookup - FindDirectoryUser with the term "mail=" + address, no credentials
// and kUserSearchSeconds.
class DirectoryHelpersLookup final : public DirectoryUserLookup {
 public:
  HResult FindUser(std::u16string_view address, std::span<const std::u16string> names,
                   std::vector<common::DirectorySearchRow>* rows) override;
  bool Configured() override;
};

// DefaultUserLookup - one shared stateless DirectoryHelpersLookup.
[[nodiscard]] DirectoryUserLookup& DefaultUserLookup() noexcept;

// MessageFieldInputs - what a message's fields draw on besides its details.
struct MessageFieldInputs {
  const config::ServerValues& server;
  std::string imageFolder;                     // where photo files are made
  std::vector<std::u16string> directoryNames;  // attributes the one search asks for
};

// MessageFields - one message's field state; see the top of this file.
class MessageFields {
 public:
  MessageFields(MailDetails& details, MessageFieldInputs inputs, InsertSink& sink,
                DirectoryUserLookup& lookup = DefaultUserLookup());
  MessageFields(const MessageFields&) = delete;
  MessageFields& operator=(const MessageFields&) = delete;

  // AddDirectoryNames - asks the search for the directory attributes of fields too, as long as
  // it has not run (a later text never causes a second search; its other names stay empty).
  void AddDirectoryNames(const config::FieldElementList& fields);

  [[nodiscard]] MailDetails& Details() noexcept { return details_; }
  [[nodiscard]] const MailDetails& Details() const noexcept { return details_; }
  [[nodiscard]] const config::ServerValues& Server() const noexcept { return inputs_.server; }
  [[nodiscard]] const std::u16string& DateText() const noexcept { return dateText_; }
  [[nodiscard]] InsertSink& Sink() noexcept { return sink_; }

  // SearchSender - runs the sender search once; later calls give the first call's result. A
  // failed search is counted ("Directory failures") and logged with its reason; there is then
  // no user, as there is none without a directory.
  HResult SearchSender();
  // SearchCount - the searches run (0 or 1).
  [[nodiscard]] int SearchCount() const noexcept { return searched_ ? 1 : 0; }

  // DirectoryValue - the sender's value of attribute, nullptr when no user was found, the
  // attribute was not asked for or the user has none.
  [[nodiscard]] const common::DirectorySearchValue* DirectoryValue(std::u16string_view attribute) const;

  // PhotoLink - the content id of the picture of attribute (made and listed on first use),
  // nullopt when the picture file could not be made.
  [[nodiscard]] std::optional<std::u16string> PhotoLink(std::u16string_view attribute,
                                                        std::span<const uint8_t> bytes);

 private:
  MailDetails& details_;
  MessageFieldInputs inputs_;
  InsertSink& sink_;
  DirectoryUserLookup& lookup_;
  std::u16string dateText_;
  bool searched_ = false;
  HResult searchResult_ = 0;
  std::optional<common::DirectorySearchRow> user_;
  DirectoryImageFiles images_;
  std::vector<std::pair<std::u16string, std::u16string>> photoLinks_;  // attribute, content id
};

// AddDirectoryUserData - text becomes fields' text with every field filled for kind, followed
// by append. Returns S_OK, also when the sender search failed or there is no directory (the
// directory fields are then empty); E_INVALIDARG without a field list; E_FAIL when the filling
// itself failed (logged "Failed to add the AD/user data", text unchanged).
HResult AddDirectoryUserData(std::u16string& text, DisclaimerBodyType kind,
                             const config::FieldElementList* fields, std::u16string_view append,
                             MessageFields& message);

}  // namespace drelm::engine::fields
