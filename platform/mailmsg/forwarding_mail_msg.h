// forwarding_mail_msg.h - a message object that passes every call on to another one.
//
// Tests derive from ForwardingMailMsg and override the one call they want to watch or break
// (note the content reads, give no recipient list, hang in a read), the rest reaching the
// message underneath unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/mailmsg/mail_msg.h"

namespace drelm::platform::mailmsg {

class ForwardingMailMsg : public MailMsgProperties {
 public:
  explicit ForwardingMailMsg(MailMsgProperties& inner) : inner_(inner) {}

  HResult GetProperty(uint32_t id, std::span<uint8_t> b, uint32_t* l) override {
    return inner_.GetProperty(id, b, l);
  }
  HResult PutProperty(uint32_t id, std::span<const uint8_t> v) override {
    return inner_.PutProperty(id, v);
  }
  HResult GetDWORD(uint32_t id, uint32_t* v) override { return inner_.GetDWORD(id, v); }
  HResult PutDWORD(uint32_t id, uint32_t v) override { return inner_.PutDWORD(id, v); }
  HResult GetStringA(uint32_t id, std::span<char> b) override { return inner_.GetStringA(id, b); }
  HResult PutStringA(uint32_t id, std::string_view v) override {
    return inner_.PutStringA(id, v);
  }
  HResult GetContentSize(uint32_t* s) override { return inner_.GetContentSize(s); }
  HResult SetContentSize(uint32_t s) override { return inner_.SetContentSize(s); }
  HResult ReadContent(uint32_t o, std::span<uint8_t> b, uint32_t* r) override {
    return inner_.ReadContent(o, b, r);
  }
  HResult WriteContent(uint32_t o, std::span<const uint8_t> b, uint32_t* w) override {
    return inner_.WriteContent(o, b, w);
  }
  HResult Commit() override { return inner_.Commit(); }
  MailMsgRecipients* Recipients() override { return inner_.Recipients(); }

 protected:
  MailMsgProperties& inner_;
};

}  // namespace drelm::platform::mailmsg
