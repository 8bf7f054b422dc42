// memory_mail_msg.h - a message object held in memory, with fault injection for tests.
//
// MemoryMailMsg keeps the content, the properties and the recipient list in memory; the file
// host and the milter host fill one from what they receive and read the net change back after
// the engine ran. For tests it can fail the next N content reads or writes (or commits) with a
// chosen HRESULT, the way the mail server's content store fails for a while under load.
//
// The content need not be copied in: a host can share its bytes (a shared string) or lend them
// (Lent: the host keeps them unchanged and in place for the object's life). The object then
// reads them where they lie and makes a buffer of its own at the first write. Bytes handed out
// by ContentView are never changed or moved: a later write works on a new buffer and the old
// one is kept until the object ends. A copy of the object holds its own bytes (or shares the
// shared ones), never bytes lent to the original. A whole new content can come in without a
// copy too: a string handed over (TakeContent) or bytes with their keeper (AdoptContent).
//
// A host that writes the content out itself (WriteContentTo) can let a changed content stay
// unmade until then (AcceptDeferredContent): the engine then gives it as a source that writes
// it in pieces (DeferContent), and the object keeps the bytes the source reads. Any other read
// or write of the content makes it first (SettleContent).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mailmsg/mail_msg.h"

namespace drelm::platform::mailmsg {

// PropertyBag - properties by id, as raw bytes; the one store behind messages and recipients.
class PropertyBag {
 public:
  HResult Get(uint32_t propId, std::span<uint8_t> buffer, uint32_t* length) const;
  HResult Put(uint32_t propId, std::span<const uint8_t> value);
  HResult GetDWORD(uint32_t propId, uint32_t* value) const;
  HResult PutDWORD(uint32_t propId, uint32_t value);
  HResult GetStringA(uint32_t propId, std::span<char> buffer) const;
  HResult PutStringA(uint32_t propId, std::string_view value);
  // Has - whether the property was put.
  [[nodiscard]] bool Has(uint32_t propId) const noexcept { return values_.contains(propId); }

 private:
  std::map<uint32_t, std::vector<uint8_t>> values_;
};

// MemoryRecipientList - recipients as property bags, in order; the base of both list kinds.
template <class Interface>
class MemoryRecipientList : public Interface {
 public:
  HResult Count(uint32_t* count) override;
  HResult GetProperty(uint32_t index, uint32_t propId, std::span<uint8_t> buffer,
                      uint32_t* length) override;
  HResult PutProperty(uint32_t index, uint32_t propId, std::span<const uint8_t> value) override;
  HResult GetDWORD(uint32_t index, uint32_t propId, uint32_t* value) override;
  HResult PutDWORD(uint32_t index, uint32_t propId, uint32_t value) override;
  HResult GetStringA(uint32_t index, uint32_t propId, std::span<char> buffer) override;
  HResult PutStringA(uint32_t index, uint32_t propId, std::string_view value) override;

  std::vector<PropertyBag> recipients;
};

// MemoryRecipientsAdd - a new list being built; made by MemoryRecipients::AllocNewList.
class MemoryRecipientsAdd final : public MemoryRecipientList<MailMsgRecipientsAdd> {
 public:
  explicit MemoryRecipientsAdd(const void* owner) : owner_(owner) {}
  HResult AddPrimary(std::span<const std::string_view> names, std::span<const uint32_t> propIds,
                     uint32_t* index, MailMsgRecipientsBase* from, uint32_t fromIndex) override;
  [[nodiscard]] const void* Owner() const noexcept { return owner_; }

 private:
  const void* owner_;
};

// MemoryRecipients - the message's list; WriteList swaps a new list in whole.
class MemoryRecipients final : public MemoryRecipientList<MailMsgRecipients> {
 public:
  HResult AllocNewList(std::unique_ptr<MailMsgRecipientsAdd>* list) override;
  HResult WriteList(MailMsgRecipientsAdd& list) override;
  // Addresses - the SMTP address of every recipient, empty for those without one.
  [[nodiscard]] std::vector<std::string> Addresses() const;
  // AddSmtp - appends a recipient with an SMTP address (for hosts and tests).
  void AddSmtp(std::string_view address);
};

// MemoryMailMsg - the message object.
class MemoryMailMsg final : public MailMsgProperties {
 public:
  MemoryMailMsg() = default;
  // A copy of content.
  explicit MemoryMailMsg(std::string_view content) : own_(content), inOwn_(true) {}
  // content shared, not copied.
  explicit MemoryMailMsg(std::shared_ptr<const std::string> content);
  // Lent - content read where it lies; the caller keeps it unchanged and in place for the
  // object's life.
  struct LentBytes {
    std::string_view bytes;
  };
  explicit MemoryMailMsg(LentBytes content) : source_(content.bytes) {}
  MemoryMailMsg(const MemoryMailMsg& other);
  MemoryMailMsg& operator=(const MemoryMailMsg& other);

  HResult GetProperty(uint32_t propId, std::span<uint8_t> buffer, uint32_t* length) override;
  HResult PutProperty(uint32_t propId, std::span<const uint8_t> value) override;
  HResult GetDWORD(uint32_t propId, uint32_t* value) override;
  HResult PutDWORD(uint32_t propId, uint32_t value) override;
  HResult GetStringA(uint32_t propId, std::span<char> buffer) override;
  HResult PutStringA(uint32_t propId, std::string_view value) override;
  HResult GetContentSize(uint32_t* size) override;
  HResult SetContentSize(uint32_t size) override;
  HResult ReadContent(uint32_t offset, std::span<uint8_t> buffer, uint32_t* read) override;
  HResult WriteContent(uint32_t offset, std::span<const uint8_t> bytes, uint32_t* written) override;
  HResult Commit() override;
  MailMsgRecipients* Recipients() override { return &recipients_; }
  // ContentView - nullopt while a read fault is pending, so injected faults still reach the
  // reader.
  std::optional<std::string_view> ContentView() override;
  // TakeContent / AdoptContent - each counts as a write for fault injection.
  HResult TakeContent(std::string& bytes, std::string_view* content) override;
  HResult AdoptContent(std::shared_ptr<const void> keeper, std::string_view bytes) override;
  // DeferContent - counts as a write for fault injection; kENotImpl unless the host accepts a
  // deferred content.
  HResult DeferContent(std::shared_ptr<const ContentSource> source,
                       std::string_view original) override;

  // AcceptDeferredContent - the host writes the content out with WriteContentTo, so a changed
  // content may be given as a source and made only then.
  void AcceptDeferredContent() noexcept { acceptsDeferred_ = true; }
  [[nodiscard]] bool AcceptsDeferredContent() const noexcept override { return acceptsDeferred_; }
  // ContentDeferred - the content is a source not made yet: Content must not be read before
  // SettleContent.
  [[nodiscard]] bool ContentDeferred() const noexcept { return deferred_ != nullptr; }
  // WriteContentTo - the content to write in pieces, made as it goes when deferred; false when
  // write stopped it or it could not be made.
  [[nodiscard]] bool WriteContentTo(const PieceWrite& write) const;
  // SettleContent - a deferred content made and held as the object's own; kSOk when there was
  // none to make, kEFail when it could not be made (nothing changed then).
  HResult SettleContent();

  // Fault injection: the next count calls of the kind fail with result and change nothing.
  void FailReads(uint32_t count, HResult result = kEFail) noexcept { reads_ = {count, result}; }
  void FailWrites(uint32_t count, HResult result = kEFail) noexcept { writes_ = {count, result}; }
  void FailCommits(uint32_t count, HResult result = kEFail) noexcept { commits_ = {count, result}; }

  // What the host reads back (never deferred: see ContentDeferred).
  [[nodiscard]] std::string_view Content() const noexcept {
    return inOwn_ ? std::string_view(own_) : source_;
  }
  [[nodiscard]] uint32_t Commits() const noexcept { return commitCount_; }
  [[nodiscard]] MemoryRecipients& RecipientList() noexcept { return recipients_; }

 private:
  struct Fault {
    uint32_t count = 0;
    HResult result = kEFail;
    // Take - the injected result when a fault is pending, else kSOk.
    HResult Take() noexcept;
  };

  // DropDeferred - the deferred content let go; the bytes it read stay until the object ends
  // (they were handed out).
  void DropDeferred();
  // Writable - own_ ready for a write that leaves size bytes, keeping the content's first keep
  // bytes: made from the shared or lent bytes, or a new buffer when own_ was handed out.
  void Writable(size_t keep, size_t size);

  std::shared_ptr<const void> shared_;         // holds source_ when shared or adopted
  std::string_view source_;                    // the content until the first write
  std::string own_;                            // the content once written (inOwn_)
  bool inOwn_ = false;
  bool handedOut_ = false;                     // own_ was handed out by ContentView
  std::vector<std::shared_ptr<const void>> retired_;  // handed out, since rewritten
  std::shared_ptr<const ContentSource> deferred_;    // the content, when deferred
  std::shared_ptr<const void> deferredBytes_;        // the bytes deferred_ reads (null: lent)
  size_t deferredFrom_ = 0;                          // their size
  bool acceptsDeferred_ = false;
  PropertyBag properties_;
  MemoryRecipients recipients_;
  Fault reads_, writes_, commits_;
  uint32_t commitCount_ = 0;
};

}  // namespace drelm::platform::mailmsg
