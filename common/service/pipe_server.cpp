// pipe_server.cpp - the pipe server loop, its connection threads and the I/O helpers.
#include "common/service/pipe_server.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <thread>

#include "common/service/service_messages.h"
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

// ConnectionPool - the threads that accept and serve connections, leader and followers: one
// thread at a time (the leader) waits for the next client; when one comes, a follower takes
// over the waiting (one is started when none is idle and fewer than kMaxPipeConnections run)
// and the thread that accepted the client serves it, then goes back to follow, or ends when
// kIdleWorkers wait already. A client is served by the thread that accepted it, with no hand
// over in between; with every thread serving, new clients wait in the listen queue.
class ConnectionPool {
 public:
  using Serve = std::function<void(PipeConnection&)>;

  ConnectionPool(pp::PipeListener& listener, PipeEvents& events, Serve serve)
      : listener_(listener), events_(events), serve_(std::move(serve)) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Run - serves until the stop event is set and every connection has ended.
  void Run() {
    std::unique_lock lock(mutex_);
    if (!StartWorker()) {
      lock.unlock();
      ServiceMessage(kMessageError, "Failed to start a thread for the pipe clients.");
      return;
    }
    for (;;) {
      changed_.wait(lock, [this] { return !finished_.empty() || workers_.empty(); });
      std::vector<std::thread> done;
      done.swap(finished_);
      const bool all_ended = workers_.empty();
      lock.unlock();
      for (std::thread& thread : done) thread.join();
      if (all_ended) return;
      lock.lock();
    }
  }

 private:
  static constexpr size_t kIdleWorkers = 4;

  // StartWorker - one more thread, with the stop signals blocked (they belong to the thread
  // that waits for them); under mutex_.
  bool StartWorker() {
    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    bool started = true;
    const uint64_t id = next_id_++;
    try {
      workers_.emplace(id, std::thread([this, id] { Work(id); }));
    } catch (const std::system_error&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
  }

  // Work - a thread: lead (wait for a client), hand the lead on, serve; until the server stops
  // or enough threads are idle without this one.
  void Work(uint64_t id) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++followers_;
      lead_.wait(lock, [this] { return closing_ || !leader_; });
      --followers_;
      if (closing_) break;
      leader_ = true;
      lock.unlock();
      PipeConnection client;
      const uint32_t accepted = listener_.Accept(&client, -1, events_.stop.Fd());
      lock.lock();
      leader_ = false;
      if (accepted == 995) {
        closing_ = true;
        lead_.notify_all();
        break;
      }
      if (accepted != 0) {
        // Out of descriptors and the like: the next client may fare better; do not spin.
        lock.unlock();
        ServiceMessage(kMessageWarning, "Failed to accept a pipe client. " + ErrorText(accepted));
        (void)pp::WaitReadable(events_.stop.Fd(), pp::MonotonicMs() + 100, -1);
        lock.lock();
        continue;
      }
      // Someone else waits for the next client; at the limit, or when no thread can be made,
      // this one does once its client is served, and clients queue until then.
      bool unled = false;
      if (followers_ > 0)
        lead_.notify_one();
      else if (workers_.size() < kMaxPipeConnections)
        unled = !StartWorker();
      lock.unlock();
      if (unled) ServiceMessage(kMessageWarning, "Failed to start a thread for the next pipe client.");
      serve_(client);
      client.Close();
      lock.lock();
      if (followers_ >= kIdleWorkers) break;
    }
    finished_.push_back(std::move(workers_.at(id)));
    workers_.erase(id);
    changed_.notify_all();
  }

  pp::PipeListener& listener_;
  PipeEvents& events_;
  const Serve serve_;
  std::mutex mutex_;
  std::condition_variable lead_;     // the lead is free, or the server stops
  std::condition_variable changed_;  // a thread ended
  size_t followers_ = 0;
  bool leader_ = false;
  bool closing_ = false;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::thread> workers_;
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
  ConnectionPool pool(listener, events, [&](PipeConnection& client) {
    if (!ServeClient(client, events, handler_mutex, command, own_uid, pipe_group)) events.stop.Set();
  });
  // The stop event ends the waiting for clients and every connection's waits; Run returns once
  // each thread has ended with its client.
  pool.Run();
  return 0;
}

}  // namespace drelm::common
