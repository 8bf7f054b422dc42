// service_records.h - where the supervisor keeps its services.
//
// A record holds a service's configuration and, while the supervisor believes it runs, the
// identity (pid and start time) of its process and whether a stop was asked for, and the
// watcher that restarts it. Records are
// read and written whole through ServiceRecordStore (the machine registry store in service use,
// see service_registry_records.h).
#pragma once

#include <cstdint>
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
  // The watcher that starts the process again when it dies unasked (pid 0: none), whether the
  // process last ended unasked, and how many times in a row it did so soon after its start.
  ProcessIdentity watcher;
  bool crashed = false;
  uint32_t crashes = 0;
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

}  // namespace drelm::platform::service
