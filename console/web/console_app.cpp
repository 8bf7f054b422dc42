// console_app.cpp - the interactive console's wiring and lifetime.
#include "console/web/console_app.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/log/daily_log.h"
#include "common/directory/directory_search.h"
#include "console/core/component.h"
#include "console/core/static_node.h"
#include "console/web/console_routes.h"
#include "console/web/web_console_host.h"
#include "platform/directory/directory.h"
#include "platform/web/ui_dispatcher.h"
#include "platform/web/web_server.h"

// Has to stay at global scope: declared inside drelm::console::web, it would name a different
// function from the one defined globally.
std::span<const drelm::platform::web::WebAsset> ConsolePageAssets();

namespace drelm::console::web {
namespace pw = platform::web;

namespace {

// PrivateFolder - a folder only this user can enter, for uploads and downloads.
std::filesystem::path PrivateFolder() {
  // A TMPDIR that is set but empty is treated like an unset one.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brenfold-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable string, and it
  // creates the folder with mode 0700. The empty path on failure is what Start tests for.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

WebConsoleHostOptions HostOptions(const ConsoleAppOptions& options, const std::filesystem::path& folder) {
  WebConsoleHostOptions host;
  host.answer_wait = options.answer_wait;
  host.file_folder = folder;
  host.file_roots = common::ProductFileFolders("settings");  // exported settings files are kept there
  // The host gets either a search function or a note that says why there is none, never both.
  if (platform::directory::DirectoryConfigured(platform::directory::DirectoryOptionsFromEnvironment())) {
    host.directory_search = [](uint32_t kinds, std::u16string_view text, std::vector<common::DirectoryObjectInfo>* out) {
      return common::SearchDirectoryObjects(kinds, text, 100, out, nullptr, nullptr);
    };
  } else {
    host.directory_note =
        "No directory is configured on this computer: set DRELM_LDAP_URI, or URI in ldap.conf, to search one.";
  }
  return host;
}

}  // namespace

struct ConsoleApp::Impl {
  explicit Impl(ConsoleAppOptions o)
      : options(std::move(o)),
        folder(PrivateFolder()),
        server(pw::WebServerOptions{options.address, options.port, "brenfold_session", ConsolePageAssets()}),
        host(ui, server.Events(), HostOptions(options, folder)),
        module(host, options.helpers) {}

  // Members are built in this order and destroyed in reverse. The host uses options, folder, ui
  // and server, and the module uses the host, so moving a declaration could hand an unbuilt member
  // to a constructor.
  ConsoleAppOptions options;
  std::filesystem::path folder;
  pw::UiDispatcher ui;
  pw::WebServer server;
  WebConsoleHost host;
  ConsoleModule module;
  // Built and destroyed on the console's thread.
  std::unique_ptr<CComponentData> data;
  std::unique_ptr<CComponent> view;

  // Guards closed and stopped. Only closed has waiters, so only Close notifies.
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  bool stopped = false;

  // Runs as the first task posted to the console's thread. The view comes from data, and the host
  // needs both before StartTree can draw anything.
  void Open() {
    (void)module.Start();
    data = std::make_unique<CComponentData>(module, [this](bool answered) {
      return std::make_unique<CStaticNode>(module, answered, options.children);
    });
    view = data->CreateComponent();
    host.Attach(data.get(), view.get());
    host.StartTree();
  }

  // Close - the page closed the console: its changes are offered, then it ends.
  void Close() {
    // Runs before the mutex is taken, because offering the changes can wait for an answer and
    // WaitClosed needs the same mutex meanwhile. data is still null if the close arrives before
    // Open has run.
    if (data) (void)data->Destroy();
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }

  // Takes down what Open built in reverse order: the view, then the data it came from, then the
  // module. The null check covers a stop before Open ran.
  void Release() {
    if (view) (void)view->Destroy();
    view.reset();
    data.reset();
    module.Stop();
  }
};

ConsoleApp::ConsoleApp(ConsoleAppOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

ConsoleApp::~ConsoleApp() { Stop(); }

bool ConsoleApp::Start(std::string* error) {
  Impl& impl = *impl_;
  if (impl.folder.empty()) {
    *error = "cannot make a private folder for the console's files";
    return false;
  }
  // The callbacks keep a reference to Impl, which stays at one heap address for as long as the
  // ConsoleApp exists.
  AddConsoleRoutes(impl.server, impl.ui, impl.host, [&impl] { impl.Close(); });
  // A page loaded again comes with its view: it draws the tree without asking first.
  impl.server.SetPageData([&impl] { return impl.host.View().dump(); });
  // Routes and page data are set before this, so the first request finds them. The console's
  // thread starts only afterwards, so a failure to listen returns without that thread or an opened
  // controller.
  if (!impl.server.Start(error)) return false;
  impl.ui.SetAfterTask([&impl] { impl.host.AfterTask(); });
  impl.ui.Start();
  (void)impl.ui.Post([&impl] { impl.Open(); });
  return true;
}

std::string ConsoleApp::Url() const { return impl_->server.Url(); }
int ConsoleApp::Port() const { return impl_->server.Port(); }
std::string ConsoleApp::Token() const { return impl_->server.Token(); }

bool ConsoleApp::WaitClosed(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mutex);
  // The predicate is checked first, so a close that already happened returns true at once, and a
  // wait of 0 is a plain poll.
  return impl_->changed.wait_for(lock, wait, [&] { return impl_->closed; });
}

namespace {
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}
}  // namespace

void ConsoleApp::BlockStopSignals() {
  sigset_t signals = StopSignals();
  // A thread that left these signals unblocked could receive one and end the process by the
  // default action, without Stop running.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void ConsoleApp::ServeUntilStopped() {
  const sigset_t signals = StopSignals();
  // Two events end the loop: the page's close, polled on each pass, and a signal, waited for at
  // most 200 ms. A close is therefore noticed about 200 ms later at worst.
  while (!WaitClosed(std::chrono::milliseconds(0))) {
    timespec wait{0, 200 * 1000 * 1000};
    // The result is the signal number, or -1 on a timeout or interruption, which simply starts
    // another pass.
    if (sigtimedwait(&signals, nullptr, &wait) > 0) break;
  }
  Stop();
}

void ConsoleApp::Stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    // Makes Stop repeatable: the destructor calls it again after ServeUntilStopped. Without a port
    // the server never listened, and there is nothing to take down.
    if (impl.stopped || !impl.server.Port()) return;
    impl.stopped = true;
    if (!impl.closed) common::LogPrintf(3, "The console was stopped; the working copy is left as it is");
  }
  // Open modals end with their negative answer and the console's thread ends; only then is
  // the controller released (here, with no other thread left to use it).
  impl.server.Stop();
  impl.ui.Stop();
  impl.Release();
  // The error_code form does not throw on a file system error, which matters because the
  // destructor also comes through here.
  std::error_code ignored;
  std::filesystem::remove_all(impl.folder, ignored);
}

}  // namespace drelm::console::web
