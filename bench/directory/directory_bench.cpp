// directory_bench - member expansion of a directory group with 10,000 members (and one with
// 100 nested groups of 100 members each) on a private slapd on loopback, as the engine does
// for each group at every group refresh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/directory/directory.h"
#include "common/directory/tests/slapd_fixture.h"

namespace {

using drelm::common::GroupMemberList;

constexpr int kMembers = 10000;
constexpr char kBase[] = "dc=drelm,dc=test";

void WriteUser(std::ofstream& out, const std::string& cn) {
  out << "dn: cn=" << cn << ",cn=Users," << kBase << "\nobjectClass: top\nobjectClass: person\n"
      << "objectClass: organizationalPerson\nobjectClass: user\ncn: " << cn << "\nsn: " << cn
      << "\nname: " << cn << "\ninstanceType: 4\nnTSecurityDescriptor:: AQAEgA==\n"
      << "objectCategory: cn=Person,cn=Schema,cn=Configuration," << kBase << "\nmail: " << cn
      << "@drelm.test\n\n";
}

void WriteGroup(std::ofstream& out, const std::string& cn, const std::string& member_prefix,
                int first, int count) {
  out << "dn: cn=" << cn << ",cn=Users," << kBase << "\nobjectClass: top\nobjectClass: group\n"
      << "cn: " << cn << "\nname: " << cn << "\ninstanceType: 4\n"
      << "nTSecurityDescriptor:: AQAEgA==\nobjectCategory: cn=Group,cn=Schema,cn=Configuration,"
      << kBase << "\ngroupType: -2147483646\n";
  for (int i = first; i < first + count; ++i)
    out << "member: cn=" << member_prefix << i << ",cn=Users," << kBase << "\n";
  out << "\n";
}

// BigTree - the LDIF: the base entries, 10,000 users, the flat group "Big" and the group
// "Nested" of 100 groups of 100 users.
std::string BigTree() {
  std::string path = "/tmp/drelm-directory-bench-" + std::to_string(getpid()) + ".ldif";
  std::ofstream out(path);
  out << "dn: " << kBase << "\nobjectClass: top\nobjectClass: domain\ndc: drelm\n\n"
      << "dn: cn=Users," << kBase << "\nobjectClass: top\nobjectClass: organizationalRole\n"
      << "cn: Users\n\n";
  for (int i = 0; i < kMembers; ++i) WriteUser(out, "user" + std::to_string(i));
  WriteGroup(out, "Big", "user", 0, kMembers);
  for (int g = 0; g < 100; ++g) WriteGroup(out, "part" + std::to_string(g), "user", g * 100, 100);
  WriteGroup(out, "Nested", "part", 0, 100);
  return path;
}

drelm::common::testing::SlapdFixture* Server() {
  static drelm::common::testing::SlapdFixture* server = [] {
    auto* fixture = new drelm::common::testing::SlapdFixture;
    std::string ldif = BigTree();
    bool started = fixture->Start({ldif});
    std::remove(ldif.c_str());
    if (!started) {
      std::fprintf(stderr, "directory_bench: the private slapd did not start\n");
      std::exit(1);
    }
    std::atexit([] { Server()->Stop(); });
    return fixture;
  }();
  return server;
}

void Expand(benchmark::State& state, const char16_t* group) {
  Server();
  for (auto _ : state) {
    GroupMemberList list;
    size_t count = 0;
    if (drelm::common::GetGroupMemberListDefault(group, &list, &count) < 0 ||
        count != kMembers) {
      state.SkipWithError("member expansion failed");
      break;
    }
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}

void BM_ExpandFlatGroup(benchmark::State& state) { Expand(state, u"Big"); }
void BM_ExpandNestedGroups(benchmark::State& state) { Expand(state, u"Nested"); }

BENCHMARK(BM_ExpandFlatGroup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ExpandNestedGroups)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
