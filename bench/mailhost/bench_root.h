// bench_root.h - the mail host benchmarks' engine configuration: the embedded default (the
// senders of x.test take the plain-text and HTML disclaimer) in a store under a temporary
// DRELM_ROOT, made once per program and inherited by the daemons and programs it starts.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "mailhost/agent_standin_setup.h"
#include "platform/registry/registry.h"

namespace drelm::bench {

// BenchRoot - the folder, made and configured on the first call; empty when that failed.
inline const std::filesystem::path& BenchRoot() {
  static const std::filesystem::path root = [] {
    char dir[] = "/tmp/drelm-mailhost-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return std::filesystem::path();
    ::setenv("DRELM_ROOT", dir, 1);
    namespace reg = platform::registry;
    reg::RegUseStoreFile(reg::RegStore::kMachine,
                         std::filesystem::path(dir) / "var/lib/drelm/machine.db");
    const char* domains[] = {"x.test"};
    if (AgentStandinWriteDefaultConfiguration(domains, 1) != 0) return std::filesystem::path();
    return std::filesystem::path(dir);
  }();
  return root;
}

}  // namespace drelm::bench
