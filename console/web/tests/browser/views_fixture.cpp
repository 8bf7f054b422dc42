// views_fixture - brenfold whose "Events and logging" branch holds the events, log files and
// statistics folders, for the browser tests of those views: prints its address, serves until
// SIGTERM or SIGINT.
#include <cstdio>

#include "console/core/events_view.h"
#include "console/core/log_files_view.h"
#include "console/core/statistics_view.h"
#include "console/web/console_app.h"

namespace {

using namespace drelm::console;

// ViewsNode - the branch with the three folders.
class ViewsNode : public CDelegationBase {
 public:
  explicit ViewsNode(ConsoleModule& module) {
    AddChild(std::make_unique<CEventsFolder>(module));
    AddChild(std::make_unique<CLogFilesFolder>(module));
    AddChild(std::make_unique<CStatisticsFolder>(module));
  }
  std::u16string GetDisplayName(int column) override { return column == 0 ? u"Events and logging" : u""; }
  int GetBitmapIndex() override { return 15; }
  std::u16string GetHelpTopic() override { return u"logging.htm"; }
  int HoldsScopeChildren() override { return 1; }
  bool IsEmptyNode() override { return false; }
  int32_t OnExpand(CComponentData&, ConsoleHost& console, ScopeItem parent) override {
    if (expanded_) return kSOk;
    expanded_ = true;
    return InsertScopeChildren(console, parent);
  }

 private:
  bool expanded_ = false;
};

}  // namespace

int main() {
  drelm::console::web::ConsoleApp::BlockStopSignals();
  drelm::console::web::ConsoleAppOptions options;
  options.children.logging = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    return std::make_unique<ViewsNode>(module);
  };
  options.answer_wait = std::chrono::seconds(300);
  drelm::console::web::ConsoleApp app(options);
  std::string error;
  if (!app.Start(&error)) {
    std::fprintf(stderr, "views_fixture: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", app.Url().c_str());
  std::fflush(stdout);
  app.ServeUntilStopped();
  return 0;
}
