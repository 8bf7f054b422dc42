// Cluster details of a Pacemaker cluster, read by crm_mon and cibadmin from a saved cluster
// information base (CIB_file=): three nodes, one online, one in standby, one offline.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/registry/registry.h"
#include "platform/registry/tests/temp_store.h"
#include "setup/cluster/cluster_details.h"
#include "setup/cluster/pacemaker_cluster.h"
#include "setup/progress/product_key.h"

namespace drelm::setup::cluster {
namespace {

using platform::registry::HKEY_LOCAL_MACHINE;

// Puts a saved cluster state next to the temporary store of the base fixture. CIB_file is an
// environment variable of the whole process, so what one test sets would reach the next unless
// TearDown clears it.
class PacemakerClusterTest : public platform::registry::testing::TempStoreTest {
 protected:
  void SetUp() override {
    // The base goes first here and last in TearDown, so the temporary store exists for as long as
    // the variable is set.
    TempStoreTest::SetUp();
    setenv("CIB_file", DRELM_TEST_DIR "/fixtures/cib_three_nodes.xml", 1);
  }
  void TearDown() override {
    // Also drops the other path that UnreachableClusterFails puts in the variable.
    unsetenv("CIB_file");
    TempStoreTest::TearDown();
  }
};

struct DetailCase {
  const char* name;
  const char* computer;
  char what;
  // 0 when the node has the detail, 1 when the node or the detail is not found, a negative HRESULT
  // for a letter that is not known.
  int32_t result;
  const char* text;
};

TEST_F(PacemakerClusterTest, AnswersEachLetterForEachNode) {
  const DetailCase cases[] = {
      {"online node is up", "mx1", 'S', 0, "Up"},
      {"standby node is paused", "mx2", 'S', 0, "Paused"},
      {"offline node is down", "mx3", 'S', 0, "Down"},
      {"name ignores case", "MX1", 'N', 0, "mx1"},
      {"full name finds the short node name", "mx2.mail.example", 'I', 0, "mx2"},
      {"description from the CIB", "mx1", 'D', 0, "First mail server"},
      {"node without description", "mx3", 'D', 1, "No details found"},
      {"cluster name", "mx3", 'C', 0, "mailcluster"},
      {"unknown node", "mx9", 'S', 1, "No details found"},
      {"quotes in a name are only compared", "mx1' OR Name='mx2", 'S', 1, "No details found"},
      {"double quote and shell text", "mx1\"; touch /tmp/x; \"", 'N', 1, "No details found"},
      {"unknown letter", "mx1", 'Q', static_cast<int32_t>(0x80070057u), "No details found"},
  };
  // One object answers every case in turn, so a lookup that fails must not disturb the ones after
  // it.
  auto info = CreatePacemakerClusterInfo();
  for (const DetailCase& c : cases) {
    const ClusterAnswer answer = GetClusterDetails(*info, c.computer, c.what);
    EXPECT_EQ(answer.result, c.result) << c.name;
    EXPECT_EQ(answer.text, c.text) << c.name;
  }
}

TEST_F(PacemakerClusterTest, ProviderComesFromTheStoreAndNoneFindsNothing) {
  // Default: no cluster; the node letters fail, the version still answers.
  ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kProductSettingsKey, u"Version", 41), 1);
  // Made while the test has stored no provider yet; the version written above is the only value it
  // has put in the store.
  auto none = CreateConfiguredClusterInfo();
  ClusterAnswer answer = GetClusterDetails(*none, "mx1", 'S');
  // Negative, unlike the 1 that an unknown node gets from a cluster that does answer.
  EXPECT_LT(answer.result, 0);
  EXPECT_EQ(answer.text, "No details found");
  answer = GetClusterDetails(*none, "mx1", 'V');
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.text, "41");

  ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, kProductKey, kClusterProviderValue, "Pacemaker"), 1);
  // A second object is made after the provider is written, and the same question about mx1 now
  // gets an answer.
  auto pacemaker = CreateConfiguredClusterInfo();
  EXPECT_EQ(GetClusterDetails(*pacemaker, "mx1", 'S').text, "Up");
}

TEST_F(PacemakerClusterTest, UnreachableClusterFails) {
  // Replaces the path from SetUp before the object is created, so no step of the lookup sees the
  // saved cluster.
  setenv("CIB_file", DRELM_TEST_DIR "/fixtures/no-such-cib.xml", 1);
  auto info = CreatePacemakerClusterInfo();
  const ClusterAnswer answer = GetClusterDetails(*info, "mx1", 'S');
  EXPECT_EQ(answer.text, "No details found");
  EXPECT_LT(answer.result, 0);
}

}  // namespace
}  // namespace drelm::setup::cluster
