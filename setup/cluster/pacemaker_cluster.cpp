// pacemaker_cluster.cpp - crm_mon and cibadmin reports read with libxml2.
#include "setup/cluster/pacemaker_cluster.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstring>

#include "setup/cluster/program_run.h"

namespace drelm::setup::cluster {
namespace {

// Answers cluster questions by running Pacemaker's command line tools and reading their XML.
// Details asks cibadmin for the cluster's name, or takes the node list from crm_mon and finds the
// computer in it; a description needs one more cibadmin run. Each call runs the tools anew, as
// nothing is kept between calls. A tool that fails, or a node report that cannot be read, gives
// kEFail, and a readable report without the wanted item gives kSFalse.
constexpr int32_t kSOk = 0;
constexpr int32_t kSFalse = 1;
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
constexpr int kToolTimeoutMs = 30000;

// XmlDoc - a parsed document, freed when it goes. Network access and entity expansion are off.
struct XmlDoc {
  xmlDocPtr doc = nullptr;
  explicit XmlDoc(std::string_view xml) {
    // The limit of 64 MiB also keeps the size within the int that xmlReadMemory takes. An
    // oversized report leaves doc null, just like one that does not parse.
    if (xml.size() > 64u * 1024 * 1024) return;
    doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "report.xml", nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  }
  ~XmlDoc() {
    if (doc != nullptr) xmlFreeDoc(doc);
  }
  // A copy would free the same document twice.
  XmlDoc(const XmlDoc&) = delete;
  XmlDoc& operator=(const XmlDoc&) = delete;
  [[nodiscard]] xmlNodePtr Root() const { return doc == nullptr ? nullptr : xmlDocGetRootElement(doc); }
};

bool IsElement(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string Attribute(xmlNodePtr node, const char* name) {
  // xmlGetProp returns an allocated copy that must be released with xmlFree. A missing attribute
  // and an empty one both end up as an empty string.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

bool TrueAttribute(xmlNodePtr node, const char* name) { return Attribute(node, name) == "true"; }

// FindFirst - the first element called name at or below node, depth first.
xmlNodePtr FindFirst(xmlNodePtr node, const char* name) {
  // The loop also visits the siblings after node, so passing a first child searches that whole
  // level and everything below it.
  for (; node != nullptr; node = node->next) {
    if (IsElement(node, name)) return node;
    if (xmlNodePtr found = FindFirst(node->children, name)) return found;
  }
  return nullptr;
}

// ForEach - every element called name at or below node.
template <class F>
void ForEach(xmlNodePtr node, const char* name, F&& fn) {
  for (; node != nullptr; node = node->next) {
    if (IsElement(node, name)) fn(node);
    // fn is passed on as an lvalue, not forwarded, because it is called again for later matches.
    ForEach(node->children, name, fn);
  }
}

bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<std::string> RunInstalledTool(const std::vector<std::string>& argv) {
  ProgramOptions options;
  options.captureOutput = true;
  options.timeoutMs = kToolTimeoutMs;
  ProgramRun run = RunProgram(argv, options);
  // A tool that did not start, ran out of time or exited with a code other than 0 gives nullopt,
  // so partial output is never parsed.
  if (run.outcome != ProgramRun::Outcome::kExited || run.exitCode != 0) return std::nullopt;
  return std::move(run.output);
}

class PacemakerClusterInfo : public ClusterInfo {
 public:
  explicit PacemakerClusterInfo(PacemakerTools tools) : tools_(std::move(tools)) {}

  ClusterAnswer Details(std::string_view computer, char what) override {
    if (what == 'C') {
      auto xml = tools_({"/usr/sbin/cibadmin", "--query", "--scope", "crm_config"});
      if (!xml) return {kEFail, {}};
      std::string name = ParseCibClusterName(*xml);
      // Braced initialisers are evaluated from left to right, so name is tested for emptiness
      // before it is moved from.
      return {name.empty() ? kSFalse : kSOk, std::move(name)};
    }
    auto report = tools_({"/usr/sbin/crm_mon", "--one-shot", "--output-as=xml"});
    if (!report) return {kEFail, {}};
    auto nodes = ParseCrmMonNodes(*report);
    if (!nodes) return {kEFail, {}};
    for (const PacemakerNode& node : *nodes) {
      // The first node that matches decides the answer; later ones are not looked at.
      if (!SameComputer(node.name, computer)) continue;
      switch (what) {
        case 'N':
        case 'I':
          return {kSOk, node.name};
        case 'S':
          return {kSOk, NodeStateText(node)};
        case 'D': {
          // Descriptions are looked up under the cluster's own node name, not the caller's
          // spelling, which may be the short or the full form.
          auto cib = tools_({"/usr/sbin/cibadmin", "--query", "--scope", "nodes"});
          if (!cib) return {kEFail, {}};
          std::string description = ParseCibNodeDescription(*cib, node.name);
          return {description.empty() ? kSFalse : kSOk, std::move(description)};
        }
        default:
          return {kSFalse, {}};
      }
    }
    return {kSFalse, {}};
  }

 private:
  PacemakerTools tools_;
};

}  // namespace

std::optional<std::vector<PacemakerNode>> ParseCrmMonNodes(std::string_view xml) {
  XmlDoc doc(xml);
  xmlNodePtr root = doc.Root();
  // Two root names are accepted. A report that did not parse has a null root, which IsElement
  // rejects, so root is not null below this line.
  if (!IsElement(root, "pacemaker-result") && !IsElement(root, "crm_mon")) return std::nullopt;
  std::vector<PacemakerNode> nodes;
  xmlNodePtr list = FindFirst(root->children, "nodes");
  if (list == nullptr) {
    // A report without nodes that carries errors: the cluster could not be reached.
    if (FindFirst(root->children, "errors") != nullptr) return std::nullopt;
    return nodes;
  }
  // Only direct children of the list count, so a "node" element nested deeper is not taken for a
  // cluster member.
  for (xmlNodePtr n = list->children; n != nullptr; n = n->next) {
    if (!IsElement(n, "node")) continue;
    PacemakerNode node;
    node.name = Attribute(n, "name");
    node.online = TrueAttribute(n, "online");
    node.standby = TrueAttribute(n, "standby");
    node.maintenance = TrueAttribute(n, "maintenance");
    node.pending = TrueAttribute(n, "pending");
    node.unclean = TrueAttribute(n, "unclean");
    // A node without a name could never match a computer, so it is left out.
    if (!node.name.empty()) nodes.push_back(std::move(node));
  }
  return nodes;
}

std::string ParseCibClusterName(std::string_view xml) {
  XmlDoc doc(xml);
  std::string name;
  ForEach(doc.Root(), "nvpair", [&](xmlNodePtr pair) {
    // The first "cluster-name" pair with a value wins; one with an empty value lets a later pair
    // fill the name.
    if (name.empty() && Attribute(pair, "name") == "cluster-name") name = Attribute(pair, "value");
  });
  return name;
}

std::string ParseCibNodeDescription(std::string_view xml, std::string_view name) {
  XmlDoc doc(xml);
  std::string description;
  ForEach(doc.Root(), "node", [&](xmlNodePtr node) {
    // The node name is compared without regard to case, and the search goes on until a matching
    // node has a description that is not empty.
    if (description.empty() && EqualNoCase(Attribute(node, "uname"), name))
      description = Attribute(node, "description");
  });
  return description;
}

const char* NodeStateText(const PacemakerNode& node) noexcept {
  // The order decides when several flags are set: an unclean node that is also offline reads
  // "Unknown state", and a pending one that is not yet online reads "Joining", not "Down".
  if (node.unclean) return "Unknown state";
  if (node.pending) return "Joining";
  if (!node.online) return "Down";
  if (node.standby || node.maintenance) return "Paused";
  return "Up";
}

bool SameComputer(std::string_view node, std::string_view computer) noexcept {
  if (node.empty() || computer.empty()) return false;
  if (EqualNoCase(node, computer)) return true;
  // One side a short name, the other a full one: compare the first labels.
  const bool nodeShort = node.find('.') == std::string_view::npos;
  const bool computerShort = computer.find('.') == std::string_view::npos;
  // Two short or two full names have already been compared whole, so "n1.a.org" does not match
  // "n1.b.org", while "n1" matches "N1.a.org".
  if (nodeShort == computerShort) return false;
  if (nodeShort) return EqualNoCase(node, computer.substr(0, computer.find('.')));
  return EqualNoCase(node.substr(0, node.find('.')), computer);
}

std::unique_ptr<ClusterInfo> CreatePacemakerClusterInfo(PacemakerTools tools) {
  // Calling an empty std::function throws, so it is replaced before the provider stores it.
  if (!tools) tools = RunInstalledTool;
  return std::make_unique<PacemakerClusterInfo>(std::move(tools));
}

}  // namespace drelm::setup::cluster
