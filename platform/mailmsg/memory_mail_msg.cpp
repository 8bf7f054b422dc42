// memory_mail_msg.cpp - the in-memory message object, its recipient lists and fault injection.
#include "platform/mailmsg/memory_mail_msg.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/mailmsg/large_buffer.h"

namespace drelm::platform::mailmsg {

namespace {

std::span<const uint8_t> Bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// PropertyBag::Get - copies a property's bytes out.
HResult PropertyBag::Get(uint32_t propId, std::span<uint8_t> buffer, uint32_t* length) const {
  const auto it = values_.find(propId);
  if (it == values_.end()) return kMailMsgPropNotFound;
  if (length) *length = static_cast<uint32_t>(it->second.size());
  if (buffer.size() < it->second.size()) return kInsufficientBuffer;
  std::copy(it->second.begin(), it->second.end(), buffer.begin());
  return kSOk;
}

// PropertyBag::Put - stores a property's bytes.
HResult PropertyBag::Put(uint32_t propId, std::span<const uint8_t> value) {
  values_[propId].assign(value.begin(), value.end());
  return kSOk;
}

// PropertyBag::GetDWORD - a 4-byte little-endian property.
HResult PropertyBag::GetDWORD(uint32_t propId, uint32_t* value) const {
  if (!value) return kEInvalidArg;
  const auto it = values_.find(propId);
  if (it == values_.end()) return kMailMsgPropNotFound;
  if (it->second.size() != 4) return kEInvalidArg;
  const auto& b = it->second;
  *value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return kSOk;
}

// PropertyBag::PutDWORD - stores value as 4 bytes little-endian.
HResult PropertyBag::PutDWORD(uint32_t propId, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return Put(propId, b);
}

// PropertyBag::GetStringA - the string with a terminator; a short buffer gets an empty string.
HResult PropertyBag::GetStringA(uint32_t propId, std::span<char> buffer) const {
  if (buffer.empty()) return kEInvalidArg;
  buffer[0] = 0;
  const auto it = values_.find(propId);
  if (it == values_.end()) return kMailMsgPropNotFound;
  if (it->second.size() >= buffer.size()) return kInsufficientBuffer;
  std::memcpy(buffer.data(), it->second.data(), it->second.size());
  buffer[it->second.size()] = 0;
  return kSOk;
}

// PropertyBag::PutStringA - stores the string without a terminator.
HResult PropertyBag::PutStringA(uint32_t propId, std::string_view value) {
  return Put(propId, Bytes(value));
}

// The recipient lists: each call checks the index, then works on that recipient's bag.
#define DRELM_RECIPIENT(index)                          \
  if ((index) >= this->recipients.size()) return kEInvalidArg; \
  PropertyBag& bag = this->recipients[index]

template <class Interface>
HResult MemoryRecipientList<Interface>::Count(uint32_t* count) {
  if (!count) return kEInvalidArg;
  *count = static_cast<uint32_t>(recipients.size());
  return kSOk;
}

template <class Interface>
HResult MemoryRecipientList<Interface>::GetProperty(uint32_t index, uint32_t propId,
                                                    std::span<uint8_t> buffer, uint32_t* length) {
  DRELM_RECIPIENT(index);
  return bag.Get(propId, buffer, length);
}

template <class Interface>
HResult MemoryRecipientList<Interface>::PutProperty(uint32_t index, uint32_t propId,
                                                    std::span<const uint8_t> value) {
  DRELM_RECIPIENT(index);
  return bag.Put(propId, value);
}

template <class Interface>
HResult MemoryRecipientList<Interface>::GetDWORD(uint32_t index, uint32_t propId, uint32_t* value) {
  DRELM_RECIPIENT(index);
  return bag.GetDWORD(propId, value);
}

template <class Interface>
HResult MemoryRecipientList<Interface>::PutDWORD(uint32_t index, uint32_t propId, uint32_t value) {
  DRELM_RECIPIENT(index);
  return bag.PutDWORD(propId, value);
}

template <class Interface>
HResult MemoryRecipientList<Interface>::GetStringA(uint32_t index, uint32_t propId,
                                                   std::span<char> buffer) {
  if (!buffer.empty()) buffer[0] = 0;
  DRELM_RECIPIENT(index);
  return bag.GetStringA(propId, buffer);
}

template <class Interface>
HResult MemoryRecipientList<Interface>::PutStringA(uint32_t index, uint32_t propId,
                                                   std::string_view value) {
  DRELM_RECIPIENT(index);
  return bag.PutStringA(propId, value);
}

#undef DRELM_RECIPIENT

template class MemoryRecipientList<MailMsgRecipientsAdd>;
template class MemoryRecipientList<MailMsgRecipients>;

// MemoryRecipientsAdd::AddPrimary - appends a recipient, copying from's properties first.
HResult MemoryRecipientsAdd::AddPrimary(std::span<const std::string_view> names,
                                        std::span<const uint32_t> propIds, uint32_t* index,
                                        MailMsgRecipientsBase* from, uint32_t fromIndex) {
  if (names.empty() || names.size() != propIds.size()) return kEInvalidArg;
  PropertyBag bag;
  if (from) {
    // Another implementation's list cannot hand over its bag: only memory lists copy.
    const auto* source = dynamic_cast<MemoryRecipientList<MailMsgRecipients>*>(from);
    const auto* added = dynamic_cast<MemoryRecipientList<MailMsgRecipientsAdd>*>(from);
    const std::vector<PropertyBag>* list = source ? &source->recipients
                                          : added  ? &added->recipients
                                                   : nullptr;
    if (!list || fromIndex >= list->size()) return kEInvalidArg;
    bag = (*list)[fromIndex];
  }
  for (size_t i = 0; i < names.size(); ++i) bag.PutStringA(propIds[i], names[i]);
  recipients.push_back(std::move(bag));
  if (index) *index = static_cast<uint32_t>(recipients.size() - 1);
  return kSOk;
}

// MemoryRecipients::AllocNewList - an empty list that only this object will accept.
HResult MemoryRecipients::AllocNewList(std::unique_ptr<MailMsgRecipientsAdd>* list) {
  if (!list) return kEInvalidArg;
  *list = std::make_unique<MemoryRecipientsAdd>(this);
  return kSOk;
}

// MemoryRecipients::WriteList - swaps the new list in whole.
HResult MemoryRecipients::WriteList(MailMsgRecipientsAdd& list) {
  auto* added = dynamic_cast<MemoryRecipientsAdd*>(&list);
  if (!added || added->Owner() != this) return kEInvalidArg;
  recipients.swap(added->recipients);
  added->recipients.clear();
  return kSOk;
}

std::vector<std::string> MemoryRecipients::Addresses() const {
  std::vector<std::string> out;
  for (const PropertyBag& bag : recipients) {
    uint32_t length = 0;
    std::string address;
    if (bag.Get(kPropRecipientAddressSmtp, {}, &length) != kMailMsgPropNotFound) {
      address.resize(length);
      bag.Get(kPropRecipientAddressSmtp,
              {reinterpret_cast<uint8_t*>(address.data()), address.size()}, &length);
    }
    out.push_back(std::move(address));
  }
  return out;
}

void MemoryRecipients::AddSmtp(std::string_view address) {
  PropertyBag bag;
  bag.PutStringA(kPropRecipientAddressSmtp, address);
  recipients.push_back(std::move(bag));
}

HResult MemoryMailMsg::Fault::Take() noexcept {
  if (count == 0) return kSOk;
  --count;
  return result;
}

HResult MemoryMailMsg::GetProperty(uint32_t propId, std::span<uint8_t> buffer, uint32_t* length) {
  return properties_.Get(propId, buffer, length);
}
HResult MemoryMailMsg::PutProperty(uint32_t propId, std::span<const uint8_t> value) {
  return properties_.Put(propId, value);
}
HResult MemoryMailMsg::GetDWORD(uint32_t propId, uint32_t* value) {
  return properties_.GetDWORD(propId, value);
}
HResult MemoryMailMsg::PutDWORD(uint32_t propId, uint32_t value) {
  return properties_.PutDWORD(propId, value);
}
HResult MemoryMailMsg::GetStringA(uint32_t propId, std::span<char> buffer) {
  return properties_.GetStringA(propId, buffer);
}
HResult MemoryMailMsg::PutStringA(uint32_t propId, std::string_view value) {
  return properties_.PutStringA(propId, value);
}

MemoryMailMsg::MemoryMailMsg(std::shared_ptr<const std::string> content)
    : shared_(content), source_(content ? std::string_view(*content) : std::string_view()) {}

// MemoryMailMsg copy - the same content, properties and recipients; bytes lent to other are
// copied (the lender answers for other's life only), shared ones stay shared.
MemoryMailMsg::MemoryMailMsg(const MemoryMailMsg& other)
    : properties_(other.properties_),
      recipients_(other.recipients_),
      reads_(other.reads_),
      writes_(other.writes_),
      commits_(other.commits_),
      commitCount_(other.commitCount_) {
  acceptsDeferred_ = other.acceptsDeferred_;
  if (other.deferred_ && other.deferredBytes_) {
    deferred_ = other.deferred_;
    deferredBytes_ = other.deferredBytes_;
    deferredFrom_ = other.deferredFrom_;
  } else if (other.deferred_) {
    // The source reads bytes lent to other: this copy makes the content its own.
    inOwn_ = true;
    if (!other.deferred_->WriteTo([this](std::string_view piece) {
          own_.append(piece);
          return true;
        }))
      throw std::runtime_error("the message's content could not be made");
  } else if (!other.inOwn_ && other.shared_) {
    shared_ = other.shared_;
    source_ = other.source_;
  } else {
    own_ = std::string(other.Content());
    inOwn_ = true;
  }
}

MemoryMailMsg& MemoryMailMsg::operator=(const MemoryMailMsg& other) {
  if (this == &other) return *this;
  MemoryMailMsg copy(other);
  // Bytes this object handed out stay where they are.
  if (inOwn_ && handedOut_) retired_.push_back(std::make_shared<const std::string>(std::move(own_)));
  if (shared_) retired_.push_back(std::move(shared_));
  DropDeferred();
  shared_ = std::move(copy.shared_);
  source_ = copy.source_;
  deferred_ = std::move(copy.deferred_);
  deferredBytes_ = std::move(copy.deferredBytes_);
  deferredFrom_ = copy.deferredFrom_;
  acceptsDeferred_ = copy.acceptsDeferred_;
  own_ = std::move(copy.own_);
  inOwn_ = copy.inOwn_;
  handedOut_ = false;
  properties_ = std::move(copy.properties_);
  recipients_ = std::move(copy.recipients_);
  reads_ = copy.reads_;
  writes_ = copy.writes_;
  commits_ = copy.commits_;
  commitCount_ = copy.commitCount_;
  return *this;
}

std::optional<std::string_view> MemoryMailMsg::ContentView() {
  if (reads_.count > 0) return std::nullopt;
  if (SettleContent() != kSOk) return std::nullopt;
  if (inOwn_) handedOut_ = true;
  return Content();
}

void MemoryMailMsg::Writable(size_t keep, size_t size) {
  if (inOwn_ && !handedOut_) {
    own_.resize(size);
    return;
  }
  const std::string_view current = Content();
  std::string next;
  ReserveLarge(next, size);
  next.append(current.substr(0, std::min({keep, size, current.size()})));
  next.resize(size);
  if (inOwn_) retired_.push_back(std::make_shared<const std::string>(std::move(own_)));
  own_ = std::move(next);
  inOwn_ = true;
  handedOut_ = false;
}

HResult MemoryMailMsg::GetContentSize(uint32_t* size) {
  if (!size) return kEInvalidArg;
  if (const HResult settled = SettleContent(); settled != kSOk) return settled;
  *size = static_cast<uint32_t>(Content().size());
  return kSOk;
}

HResult MemoryMailMsg::SetContentSize(uint32_t size) {
  if (const HResult fault = writes_.Take(); fault != kSOk) return fault;
  if (const HResult settled = SettleContent(); settled != kSOk) return settled;
  Writable(size, size);
  return kSOk;
}

// MemoryMailMsg::ReadContent - bytes from offset; reading at or past the end reads nothing.
HResult MemoryMailMsg::ReadContent(uint32_t offset, std::span<uint8_t> buffer, uint32_t* read) {
  if (!read) return kEInvalidArg;
  *read = 0;
  if (const HResult fault = reads_.Take(); fault != kSOk) return fault;
  if (const HResult settled = SettleContent(); settled != kSOk) return settled;
  const std::string_view content = Content();
  if (offset >= content.size()) return kSOk;
  const size_t n = std::min<size_t>(buffer.size(), content.size() - offset);
  std::memcpy(buffer.data(), content.data() + offset, n);
  *read = static_cast<uint32_t>(n);
  return kSOk;
}

// MemoryMailMsg::WriteContent - bytes at offset, growing the content as needed. A write over
// bytes not yet the object's own copies only those it keeps.
HResult MemoryMailMsg::WriteContent(uint32_t offset, std::span<const uint8_t> bytes,
                                    uint32_t* written) {
  if (written) *written = 0;
  if (const HResult fault = writes_.Take(); fault != kSOk) return fault;
  const uint64_t end = uint64_t{offset} + bytes.size();
  if (end > std::numeric_limits<uint32_t>::max()) return kEInvalidArg;
  if (const HResult settled = SettleContent(); settled != kSOk) return settled;
  const std::string_view before = Content();
  const size_t size = std::max<size_t>(before.size(), end);
  if (inOwn_ && !handedOut_) {
    if (end > own_.size()) {
      // Grown to the write's end: the bytes it covers are not filled first, only a gap
      // between the old end and the write.
      own_.resize(std::min<size_t>(offset, own_.size()));
      if (own_.capacity() < end) ReserveLarge(own_, end);
      own_.resize(offset);
      own_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (written) *written = static_cast<uint32_t>(bytes.size());
      return kSOk;
    }
  } else {
    // Only the bytes the write leaves are taken over: those before it and those after it.
    const std::string_view tail = end < before.size() ? before.substr(end) : std::string_view();
    std::string next;
    ReserveLarge(next, size);
    next.append(before.substr(0, std::min<size_t>(offset, before.size())));
    next.resize(offset);
    next.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    next.append(tail);
    if (inOwn_) retired_.push_back(std::make_shared<const std::string>(std::move(own_)));
    own_ = std::move(next);
    inOwn_ = true;
    handedOut_ = false;
    if (written) *written = static_cast<uint32_t>(bytes.size());
    return kSOk;
  }
  std::copy(bytes.begin(), bytes.end(), own_.begin() + offset);
  if (written) *written = static_cast<uint32_t>(bytes.size());
  return kSOk;
}

// MemoryMailMsg::TakeContent - bytes become the object's own; bytes handed out before stay.
HResult MemoryMailMsg::TakeContent(std::string& bytes, std::string_view* content) {
  if (!content) return kEInvalidArg;
  if (const HResult fault = writes_.Take(); fault != kSOk) return fault;
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return kEInvalidArg;
  if (inOwn_ && handedOut_) retired_.push_back(std::make_shared<const std::string>(std::move(own_)));
  DropDeferred();
  own_ = std::move(bytes);
  bytes.clear();
  inOwn_ = true;
  handedOut_ = true;
  *content = own_;
  return kSOk;
}

// MemoryMailMsg::AdoptContent - the bytes are read where they lie from now on; bytes handed
// out before stay.
HResult MemoryMailMsg::AdoptContent(std::shared_ptr<const void> keeper, std::string_view bytes) {
  if (!keeper) return kEInvalidArg;
  if (const HResult fault = writes_.Take(); fault != kSOk) return fault;
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return kEInvalidArg;
  if (inOwn_ && handedOut_) retired_.push_back(std::make_shared<const std::string>(std::move(own_)));
  if (shared_) retired_.push_back(std::move(shared_));
  DropDeferred();
  std::string().swap(own_);
  shared_ = std::move(keeper);
  source_ = bytes;
  inOwn_ = false;
  handedOut_ = false;
  return kSOk;
}

// MemoryMailMsg::DeferContent - source is the content from now on; the bytes it reads (the
// content as it was: original) are kept, as bytes handed out are.
HResult MemoryMailMsg::DeferContent(std::shared_ptr<const ContentSource> source,
                                    std::string_view original) {
  if (!source) return kEInvalidArg;
  const std::string_view current = Content();
  if (!acceptsDeferred_ || deferred_ || current.data() != original.data() ||
      current.size() != original.size())
    return kENotImpl;
  if (const HResult fault = writes_.Take(); fault != kSOk) return fault;
  std::shared_ptr<const void> bytes = shared_;
  if (inOwn_) {
    auto kept = std::make_shared<std::string>(std::move(own_));
    if (kept->data() != original.data()) {
      // A string this short keeps its bytes inside itself: they moved. They go back.
      own_ = std::move(*kept);
      return kENotImpl;
    }
    bytes = std::move(kept);
  }
  std::string().swap(own_);
  shared_.reset();
  source_ = {};
  inOwn_ = false;
  handedOut_ = false;
  deferred_ = std::move(source);
  deferredBytes_ = std::move(bytes);
  deferredFrom_ = original.size();
  return kSOk;
}

void MemoryMailMsg::DropDeferred() {
  if (deferredBytes_) retired_.push_back(std::move(deferredBytes_));
  deferred_.reset();
}

bool MemoryMailMsg::WriteContentTo(const PieceWrite& write) const {
  if (deferred_) return deferred_->WriteTo(write);
  const std::string_view content = Content();
  return content.empty() || write(content);
}

HResult MemoryMailMsg::SettleContent() {
  if (!deferred_) return kSOk;
  std::string made;
  ReserveLarge(made, deferredFrom_ + deferredFrom_ / 8 + 4096);
  if (!deferred_->WriteTo([&made](std::string_view piece) {
        made.append(piece);
        return true;
      }))
    return kEFail;
  DropDeferred();
  own_ = std::move(made);
  inOwn_ = true;
  handedOut_ = false;
  return kSOk;
}

HResult MemoryMailMsg::Commit() {
  if (const HResult fault = commits_.Take(); fault != kSOk) return fault;
  ++commitCount_;
  return kSOk;
}

}  // namespace drelm::platform::mailmsg
