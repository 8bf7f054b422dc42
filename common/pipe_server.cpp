// pipe_server.cpp - the pipe server loop, its connection threads and the I/O helpers.
#include "common/pipe_server.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "common/service_messages.h"
#include "platform/pipe/pipe_name.h"
#include "platform/pipe/pipe_peer.h"
#include "platform/security/security.h"

namespace drelm::common {
namespace pp = platform::pipe;
namespace {

// How long and how much a refused client may still send while it gets to read its answer.
constexpr int kRefusalLingerMs = 1000;
constexpr size_t kRefusalLingerBytes = 64 * 1024;

// RefuseClient - answer a client the loop will not serve and disconnect it.
void RefuseClient(PipeConnection& client, PipeEvents& events, int32_t status, const std::string& text) {
  std::array<char, kPipeMessageSize> reply{};
  SetPipeReply(reply.data(), status, text);
  if (client.WriteMessage(reply.data(), reply.size(), events.io_timeout_ms, events.stop.Fd()).error == 0)
    client.Linger(kRefusalLingerMs, kRefusalLingerBytes);
  client.Close();
}

// ServeClient - one request and its reply on the connection's own thread; false when the
// callback asked to stop. The callback runs under the handler lock, with events of its own
// that let the I/O helpers release it while they wait on this client.
bool ServeClient(PipeConnection& client, const PipeEvents& server, std::mutex& handler_mutex,
                 const PipeCommandCallback& command, uid_t own_uid, std::optional<gid_t> pipe_group) {
  PipeEvents events{server.stop.Share(), server.io_timeout_ms, nullptr};
  pp::PeerCredentials peer;
  if (!client.Peer(&peer) || !pp::IsPeerAllowed(peer, own_uid, pipe_group)) {
    ServiceMessage(kMessageWarning, "Refused a pipe client (uid " + std::to_string(peer.uid) + ").");
    RefuseClient(client, events, kReplyAccessDenied, "Access is denied.");
    return true;
  }
  // One byte more than a request, zero-filled, so the request is always terminated.
  std::array<char, kPipeMessageSize + 1> request{};
  size_t length = 0;
  bool more = false;
  if (!ReadPipeOverlapped(client, events, request.data(), kPipeMessageSize, &length, &more)) {
    ServiceMessage(kMessageWarning, "No request from the pipe client; it was disconnected.");
    client.Close();
    return true;
  }
  if (more) {
    size_t declared = length + client.BytesLeftInMessage();
    ServiceMessage(kMessageWarning, "Refused a request of " + std::to_string(declared) + " bytes.");
    RefuseClient(client, events, kReplyInvalidArg,
                 "The request is too long (" + std::to_string(declared) + " bytes, at most 1024).");
    return true;
  }
  std::array<char, kPipeMessageSize> reply{};
  int go_on;
  {
    std::unique_lock lock(handler_mutex);
    events.handler_lock = &lock;
    go_on = command(client, events, request.data(), reply.data());
    events.handler_lock = nullptr;
  }
  if (!WritePipeOverlapped(client, events, reply.data(), reply.size()))
    ServiceMessage(kMessageWarning, "The reply could not be written to the pipe client.");
  client.Close();
  return go_on == 1;
}

// ConnectionThreads - the threads that serve connections, at most kMaxPipeConnections at a
// time. A thread that ends hands itself over to be joined by the next call here.
class ConnectionThreads {
 public:
  ConnectionThreads() = default;
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;
  ~ConnectionThreads() { JoinAll(); }

  // WaitForRoom - until fewer than the most connections are served; false when the stop
  // event was set first.
  bool WaitForRoom(const platform::pipe::PipeEvent& stop) {
    for (;;) {
      JoinFinished();
      std::unique_lock lock(mutex_);
      if (running_.size() < kMaxPipeConnections) return true;
      if (stop.IsSet()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  // Start - body(client) on a new thread with the stop signals blocked (they belong to the
  // thread that waits for them); false when no thread could be made.
  template <class Body>
  bool Start(PipeConnection client, Body body) {
    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    bool started = true;
    {
      std::lock_guard lock(mutex_);
      const uint64_t id = next_id_++;
      try {
        running_.emplace(id, std::thread([this, id, client = std::move(client), body]() mutable {
          body(client);
          client.Close();
          std::lock_guard lock(mutex_);
          finished_.push_back(std::move(running_.at(id)));
          running_.erase(id);
          changed_.notify_all();
        }));
      } catch (const std::system_error&) {
        started = false;
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
  }

  // JoinAll - waits until every connection has ended.
  void JoinAll() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return running_.empty(); });
    }
    JoinFinished();
  }

 private:
  void JoinFinished() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex_);
      done.swap(finished_);
    }
    for (std::thread& thread : done) thread.join();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::thread> running_;
  std::vector<std::thread> finished_;
};

}  // namespace

ClientWait::ClientWait(const PipeEvents& events) noexcept {
  if (events.handler_lock != nullptr && events.handler_lock->owns_lock()) {
    lock_ = events.handler_lock;
    lock_->unlock();
  }
}

ClientWait::~ClientWait() {
  if (lock_ != nullptr) lock_->lock();
}

int ReadPipeOverlapped(PipeConnection& pipe, PipeEvents& events, void* buffer, size_t size, size_t* read,
                       bool* more) {
  ClientWait wait(events);
  pp::PipeIo io = pipe.ReadMessage(buffer, size, events.io_timeout_ms, events.stop.Fd());
  *read = io.bytes;
  if (more) *more = io.error == 234;
  return (io.error == 0 || io.error == 234) ? 1 : 0;
}

int WritePipeOverlapped(PipeConnection& pipe, PipeEvents& events, const void* buffer, size_t size) {
  ClientWait wait(events);
  pp::PipeIo io = pipe.WriteMessage(buffer, size, events.io_timeout_ms, events.stop.Fd());
  return io.error == 0 ? 1 : 0;
}

int DefaultPipeCommandHandler(PipeConnection&, PipeEvents&, const char* request, char* reply) {
  ServiceMessage(kMessageInformation, std::string("Received a signal from a client (") + request + ")");
  SetPipeReply(reply, 0, std::string("Received: ") + request);
  return 1;
}

uint32_t RunPipeServerLoop(const PipeServerOptions& options, PipeEvents& events) {
  auto pending = [&] {
    if (options.on_pending) options.on_pending();
  };
  pending();
  std::optional<pp::PipeAddress> address = pp::ResolvePipeName(options.pipe_name);
  uint32_t error = 123;
  pp::PipeListener listener;
  if (address && !address->IsRemote()) {
    pending();
    // A socket folder that is there (the installer's or the service manager's) keeps its mode.
    std::error_code ignored;
    const std::string folder = pp::PipeSocketDirectory();
    error = std::filesystem::is_directory(folder, ignored)
                ? 0
                : platform::security::CreateDirectoryWithSecurity(folder, 0750, pp::kPipeGroupName);
    if (error == 0) error = listener.Listen(address->socket_path, options.socket_mode);
    if (error == 0) error = platform::security::SetPathSecurity(address->socket_path, options.socket_mode, pp::kPipeGroupName);
  }
  if (error != 0) {
    ServiceMessage(kMessageError, "Unable to create the named pipe. (" + ErrorText(error) + ")");
    return error;
  }
  if (options.on_running) options.on_running();
  ServiceMessage(kMessageInformation, "Service started.");

  const PipeCommandCallback command = options.command ? options.command : DefaultPipeCommandHandler;
  const uid_t own_uid = geteuid();
  const std::optional<gid_t> pipe_group = pp::LookupGroupId(pp::kPipeGroupName);
  std::mutex handler_mutex;
  ConnectionThreads threads;
  auto serve = [&](PipeConnection& client) {
    if (!ServeClient(client, events, handler_mutex, command, own_uid, pipe_group)) events.stop.Set();
  };
  while (threads.WaitForRoom(events.stop)) {
    PipeConnection client;
    uint32_t accepted = listener.Accept(&client, -1, events.stop.Fd());
    if (accepted == 995) break;
    if (accepted != 0) {
      // Out of descriptors and the like: the next client may fare better; do not spin.
      ServiceMessage(kMessageWarning, "Failed to accept a pipe client. " + ErrorText(accepted));
      if (pp::WaitReadable(events.stop.Fd(), pp::MonotonicMs() + 100, -1) == 0) break;
      continue;
    }
    if (!threads.Start(std::move(client), serve))
      ServiceMessage(kMessageWarning, "Failed to start a thread for a pipe client; it was disconnected.");
  }
  // The stop event ends every connection's waits; each ends with its client.
  threads.JoinAll();
  return 0;
}

}  // namespace drelm::common
