// service_registry_records.h - supervisor records in the machine registry store.
//
// Each service is the key HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>, where
// Windows keeps its services too, so registry tools and exports find them in the usual place: "DisplayName" and "Description" (REG_SZ), "Start"
// (REG_DWORD), "Command" and "DependOnService" (REG_MULTI_SZ), and while the supervisor runs it
// "Pid", "StartTime" (REG_QWORD), "StopRequested" and "ExitCode". A record is written in one
// store transaction, so readers in other processes never see half of it. Keys without a
// "Command" value (event sources and the like) are not services of the supervisor.
#pragma once

#include "platform/service/service_records.h"

namespace drelm::platform::service {

// The registry-backed record store.
class RegistryServiceRecordStore : public ServiceRecordStore {
 public:
  std::optional<ServiceRecord> Load(std::string_view name) override;
  uint32_t Save(const ServiceRecord& record) override;
  uint32_t Erase(std::string_view name) override;
  std::vector<std::string> Names() override;
};

}  // namespace drelm::platform::service
