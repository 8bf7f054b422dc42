// library_exports_test.cpp - a built shared library exports exactly the names of its export
// list that are not pending, loads without running anything, and resolves them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// Both tests load the same export list into two sets, then view the library from different sides.
// The first compares the symbol table printed by nm, without loading the library; the second loads
// it and asks the dynamic loader for each name.
struct ExportList {
  std::set<std::string> exported;
  std::set<std::string> pending;
};

ExportList ReadExportList() {
  ExportList list;
  std::ifstream in(EXPORT_LIST);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, mark;
    // "Foo pending" goes to pending; "Foo" alone leaves mark empty and goes to exported.
    words >> name >> mark;
    (mark == "pending" ? list.pending : list.exported).insert(name);
  }
  return list;
}

// DefinedDynamicSymbols - the names `nm -D --defined-only` lists for the library.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  EXPECT_NE(pipe, nullptr);
  // EXPECT_NE records a failure but does not return, so this keeps fgets from a null stream.
  if (!pipe) return names;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    std::istringstream fields(buffer);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (name.empty()) continue;
    // Cuts a version suffix, so "Foo@@V1" compares as "Foo".
    if (const size_t at = name.find('@'); at != std::string::npos) name.resize(at);
    names.insert(name);
  }
  return names;
}

TEST(LibraryExports, DynamicSymbolsAreExactlyTheBuiltExports) {
  const ExportList list = ReadExportList();
  // An unreadable list file also yields empty sets, so this stops the comparison from passing
  // against a library without exports.
  ASSERT_FALSE(list.exported.empty());
  EXPECT_EQ(DefinedDynamicSymbols(LIBRARY_FILE), list.exported);
}

TEST(LibraryExports, LoadsAndResolvesEachBuiltExportOnly) {
  const ExportList list = ReadExportList();
  // RTLD_NOW binds every function reference at load, so an unresolved one fails here.
  void* library = ::dlopen(LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  for (const std::string& name : list.exported)
    EXPECT_NE(::dlsym(library, name.c_str()), nullptr) << name;
  // dlsym also searches the library's dependencies, so a pending name must be absent there too.
  for (const std::string& name : list.pending)
    EXPECT_EQ(::dlsym(library, name.c_str()), nullptr) << name;
  // The library's internals stay inside.
  EXPECT_EQ(::dlsym(library, HIDDEN_SYMBOL), nullptr);
  ::dlclose(library);
}

}  // namespace
