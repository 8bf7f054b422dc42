// pipe_server.cpp - the pipe server loop and the overlapped-style read and write helpers.
#include "common/pipe_server.h"

#include <unistd.h>

#include <array>
#include <cstring>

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

// ServeClient - one request and its reply; false when the callback asked to stop.
bool ServeClient(PipeConnection& client, PipeEvents& events, const PipeCommandCallback& command,
                 uid_t own_uid, std::optional<gid_t> pipe_group) {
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
  int go_on = command(client, events, request.data(), reply.data());
  if (!WritePipeOverlapped(client, events, reply.data(), reply.size()))
    ServiceMessage(kMessageWarning, "The reply could not be written to the pipe client.");
  client.Close();
  return go_on == 1;
}

}  // namespace

int ReadPipeOverlapped(PipeConnection& pipe, PipeEvents& events, void* buffer, size_t size, size_t* read,
                       bool* more) {
  pp::PipeIo io = pipe.ReadMessage(buffer, size, events.io_timeout_ms, events.stop.Fd());
  *read = io.bytes;
  if (more) *more = io.error == 234;
  return (io.error == 0 || io.error == 234) ? 1 : 0;
}

int WritePipeOverlapped(PipeConnection& pipe, PipeEvents& events, const void* buffer, size_t size) {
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
    error = platform::security::CreateDirectoryWithSecurity(pp::PipeSocketDirectory(), 0750, pp::kPipeGroupName);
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
  for (;;) {
    PipeConnection client;
    uint32_t accepted = listener.Accept(&client, -1, events.stop.Fd());
    if (accepted == 995) break;
    if (accepted != 0) {
      // Out of descriptors and the like: the next client may fare better; do not spin.
      ServiceMessage(kMessageWarning, "Failed to accept a pipe client. " + ErrorText(accepted));
      if (pp::WaitReadable(events.stop.Fd(), pp::MonotonicMs() + 100, -1) == 0) break;
      continue;
    }
    if (!ServeClient(client, events, command, own_uid, pipe_group)) break;
    if (events.stop.IsSet()) break;
  }
  return 0;
}

}  // namespace drelm::common
