// module_map.h - which mapped file holds an address, safe inside a signal handler.
//
// dladdr and dl_iterate_phdr take the loader's lock, which a crashing thread may hold; this
// reads /proc/self/maps with open/read instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drelm::platform::crash {

// FindModuleOfAddress - the path of the mapping that holds address into out ("" for an
// anonymous mapping, "[stack]" and the like for the kernel's names); false when no mapping
// holds it or the map cannot be read. *base gets the mapping's start minus its file offset.
bool FindModuleOfAddress(uintptr_t address, char* out, size_t size, uintptr_t* base) noexcept;

}  // namespace drelm::platform::crash
