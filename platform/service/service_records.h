// service_records.h - where the supervisor keeps its services.
//
// A record holds a service's configuration and, while the supervisor believes it runs, the
// identity (pid and start time) of its process and whether a stop was asked for. Records are
// read and written whole through ServiceRecordStore, so the supervisor works with any store:
// the machine registry store, or the folder of small text files here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service/process.h"
#include "platform/service/service_manager.h"

namespace drelm::platform::service {

// One supervised service.
struct ServiceRecord {
  ServiceConfig config;
  ProcessIdentity process;  // pid 0 when not started
  bool stop_requested = false;
  uint32_t exit_code = 0;
};

// Load, save and delete records by service name (names compare without regard to case).
class ServiceRecordStore {
 public:
  virtual ~ServiceRecordStore() = default;
  [[nodiscard]] virtual std::optional<ServiceRecord> Load(std::string_view name) = 0;
  [[nodiscard]] virtual uint32_t Save(const ServiceRecord& record) = 0;
  [[nodiscard]] virtual uint32_t Erase(std::string_view name) = 0;
  [[nodiscard]] virtual std::vector<std::string> Names() = 0;
};

// A folder of "<lower-case name>.service" files of "key=value" lines, mode 0600, each written
// to a temporary file and renamed into place.
class FileServiceRecordStore : public ServiceRecordStore {
 public:
  explicit FileServiceRecordStore(std::string folder);
  std::optional<ServiceRecord> Load(std::string_view name) override;
  uint32_t Save(const ServiceRecord& record) override;
  uint32_t Erase(std::string_view name) override;
  std::vector<std::string> Names() override;

 private:
  [[nodiscard]] std::string PathOf(std::string_view name) const;
  std::string folder_;
};

// DefaultServiceRecordFolder - $DRELM_ROOT/var/lib/drelm/services.
[[nodiscard]] std::string DefaultServiceRecordFolder();

// EncodeServiceRecord / DecodeServiceRecord - the text form of a record (values escaped so a
// line break or '=' in a name cannot forge a field).
[[nodiscard]] std::string EncodeServiceRecord(const ServiceRecord& record);
[[nodiscard]] std::optional<ServiceRecord> DecodeServiceRecord(std::string_view text);

}  // namespace drelm::platform::service
