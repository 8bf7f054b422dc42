// cluster_exports.cpp - WMIGetClusterDetails and SendMessageToRecipient.
#include <unistd.h>

#include <string>

#include "common/strings/strings.h"
#include "platform/text/utf.h"
#include "setup/cluster/admin_mail.h"
#include "setup/cluster/cluster_details.h"
#include "setup/lib/c_guard.h"
#include "tessel.h"

namespace {

namespace cl = drelm::setup::cluster;
using drelm::setup::lib::Guarded;

constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

std::string LocalComputerName() {
  char host[256] = {};
  // One byte less than the array is offered, so the last zero remains as terminator even when a
  // long name is cut off. A failure gives an empty name.
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

}  // namespace

extern "C" {

int32_t WMIGetClusterDetails(const char16_t* computer, char what, char* out, int32_t outSize) noexcept {
  // Must come before the casts below, where a negative outSize would become a huge size.
  if (out == nullptr || outSize <= 0) return kEInvalidArg;
  // Written before the guarded part, so out holds a readable answer even when the lookup throws
  // and E_FAIL is returned.
  drelm::common::StrCopy(out, static_cast<size_t>(outSize), cl::kNoDetailsFound);
  return Guarded(kEFail, [&] {
    // A null or empty computer means this machine.
    const std::string name = computer != nullptr && computer[0] != u'\0'
                                 ? drelm::platform::text::Utf16ToUtf8(computer)
                                 : LocalComputerName();
    auto info = cl::CreateConfiguredClusterInfo();
    const cl::ClusterAnswer answer = cl::GetClusterDetails(*info, name, what);
    drelm::common::StrCopy(out, static_cast<size_t>(outSize), answer.text.c_str());
    return answer.result;
  });
}

int32_t SendMessageToRecipient(const char* body, const char* to, const char* subject) noexcept {
  return Guarded(kEFail, [&] {
    // Null texts become empty ones. A null recipient therefore ends like an empty one, which
    // SendAdminMail refuses with a negative result.
    return cl::SendAdminMail(body != nullptr ? body : "", to != nullptr ? to : "", subject != nullptr ? subject : "");
  });
}

}  // extern "C"
