// agent_corpus.h - the messages of Python's email test corpus as the routing agent hands them
// to the engine: the raw text and the first inline HTML and plain-text bodies.
#pragma once

#include <string>
#include <vector>

namespace drelm::mailhost {

// AgentCorpusMessage - one msg_*.txt of the corpus; an empty body is none.
struct AgentCorpusMessage {
  std::string name;
  std::string raw;
  std::u16string html, plain;
};

// The corpus folder of Debian's python3.11 package.
inline constexpr char kAgentCorpusFolder[] = "/usr/lib/python3.11/test/test_email/data";

// The corpus senders' domains, for the default configuration to disclaim them.
inline constexpr const char* kAgentCorpusDomains[] = {
    "python.org", "dom.ain", "example.com", "ddd.com", "digicool.com", "zzz.org",
    "zinfandel.lacita.com", "xx.dk", "xcar.wooster.local", "ucla.edu", "ietf.org",
    "example.net", "bar.baz", "example"};

// LoadAgentCorpus - every msg_*.txt of the folder, in the folder's order.
std::vector<AgentCorpusMessage> LoadAgentCorpus();

}  // namespace drelm::mailhost
