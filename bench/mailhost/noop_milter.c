/* noop_milter.c - a milter that takes every callback of every message and changes nothing:
 * the peer of drelm-milter in the mail host benchmark. It asks the MTA for the same protocol as
 * drelm-milter does (peer_milter.h), so it sees the same traffic (header fields, body chunks,
 * end of message) and the difference between the two is the work of collecting the message,
 * running the engine and sending the change back.
 * Usage: noop_milter SOCKET (in Postfix's form, e.g. unix:/tmp/x/milter.sock). */
#include "peer_milter.h"

static sfsistat NoReply(SMFICTX* ctx) {
  (void)ctx;
  return SMFIS_NOREPLY;
}
static sfsistat Continue(SMFICTX* ctx) {
  (void)ctx;
  return SMFIS_CONTINUE;
}
static sfsistat Connect(SMFICTX* ctx, char* host, _SOCK_ADDR* address) {
  (void)host, (void)address;
  return NoReply(ctx);
}
static sfsistat Argv(SMFICTX* ctx, char** argv) {
  (void)argv;
  return NoReply(ctx);
}
static sfsistat Header(SMFICTX* ctx, char* name, char* value) {
  (void)name, (void)value;
  return NoReply(ctx);
}
static sfsistat Body(SMFICTX* ctx, unsigned char* chunk, size_t size) {
  (void)chunk, (void)size;
  return NoReply(ctx);
}

int main(int argc, char** argv) {
  struct smfiDesc desc = {
      .xxfi_name = "noop_milter",
      .xxfi_connect = Connect,
      .xxfi_envfrom = Argv,
      .xxfi_envrcpt = Argv,
      .xxfi_header = Header,
      .xxfi_body = Body,
      .xxfi_eom = Continue,
      .xxfi_abort = Continue,
      .xxfi_close = Continue,
  };
  return RunPeer(argc, argv, desc);
}
