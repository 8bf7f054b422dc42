// domains_bench - the membership test every group decision makes, on groups of 10,000 members
// (and smaller ones for scale), hit by mail, hit by name, and missed; the build of a list from
// an address list of the same size; and the disclaimer choice itself.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/domains/disclaimer_choice.h"
#include "engine/domains/group_loader.h"
#include "engine/domains/group_tables.h"

namespace {

using namespace drelm::engine::domains;

// MemberMail / MemberName - the n-th member's address and display name.
std::u16string MemberMail(int64_t n) {
  std::u16string digits;
  for (int64_t v = n; ; v /= 10) {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
    if (v < 10) break;
  }
  return u"first.last" + digits + u"@mail.example.com";
}
std::u16string MemberName(int64_t n) { return u"First Last " + MemberMail(n).substr(10, 5); }

// Tables - one user-defined group of members; every tenth member has no mail.
GroupTables Tables(int64_t members) {
  GroupTables tables;
  GroupEntry& group = tables.userDefined.emplace_back();
  group.slot = GroupSlot(0);
  auto list = std::make_shared<GroupMemberList>();
  for (int64_t n = 0; n < members; ++n) {
    list->Add({MemberName(n), n % 10 == 9 ? std::nullopt : std::optional(MemberMail(n))});
  }
  group.slot.Publish(std::move(list));
  return tables;
}

void BM_IsUserInGroup_MailHit(benchmark::State& state) {
  const GroupTables tables = Tables(state.range(0));
  const std::u16string mail = u"FIRST.LAST" + MemberMail(state.range(0) / 2).substr(10);
  auto& sink = drelm::engine::insert::NoOpSink();
  for (auto _ : state) benchmark::DoNotOptimize(IsUserInGroup(tables, 0, u"", mail, sink));
}
BENCHMARK(BM_IsUserInGroup_MailHit)->Arg(100)->Arg(10000);

void BM_IsUserInGroup_Miss(benchmark::State& state) {
  const GroupTables tables = Tables(state.range(0));
  const std::u16string mail = u"someone.else@other.example.org";
  auto& sink = drelm::engine::insert::NoOpSink();
  for (auto _ : state) benchmark::DoNotOptimize(IsUserInGroup(tables, 0, u"Someone Else", mail, sink));
}
BENCHMARK(BM_IsUserInGroup_Miss)->Arg(100)->Arg(10000);

void BM_IsUserInGroup_NameHit(benchmark::State& state) {
  const GroupTables tables = Tables(state.range(0));
  const std::u16string name = MemberName(9);  // a member without mail
  auto& sink = drelm::engine::insert::NoOpSink();
  for (auto _ : state) benchmark::DoNotOptimize(IsUserInGroup(tables, 0, name, u"", sink));
}
BENCHMARK(BM_IsUserInGroup_NameHit)->Arg(10000);

// The same test from 4 threads at once: readers share the slot without a lock.
void BM_IsUserInGroup_Threads(benchmark::State& state) {
  static const GroupTables tables = Tables(10000);
  const std::u16string mail = MemberMail(5000);
  auto& sink = drelm::engine::insert::NoOpSink();
  for (auto _ : state) benchmark::DoNotOptimize(IsUserInGroup(tables, 0, u"", mail, sink));
}
BENCHMARK(BM_IsUserInGroup_Threads)->Threads(4);

void BM_ParseAddressList(benchmark::State& state) {
  std::u16string text;
  for (int64_t n = 0; n < state.range(0); ++n) text += MemberMail(n) + u", ";
  for (auto _ : state) benchmark::DoNotOptimize(ParseAddressList(text).Size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseAddressList)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ChooseDisclaimer(benchmark::State& state) {
  std::vector<DomainEntry> domains(1);
  domains[0].external[1] = ChoiceSet{1, {1, 1, -1, 1}};
  drelm::engine::insert::MailDetails details;
  details.domainIndex = 0;
  details.sensitivity = 3;
  auto& sink = drelm::engine::insert::NoOpSink();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ChooseDisclaimer(domains, {}, details, DisclaimerBodyType::kHtml, sink));
  }
}
BENCHMARK(BM_ChooseDisclaimer);

}  // namespace

BENCHMARK_MAIN();
