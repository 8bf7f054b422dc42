/* append_milter.c - the least a milter that adds a disclaimer must do: it collects the body and
 * at the end of the message hands the MTA a new one, the same bytes with a fixed short text
 * after them, in libmilter's chunk size. It parses nothing. The floor of drelm-milter in the mail
 * host benchmark: it asks the MTA for the same protocol as drelm-milter and the no-op milter do
 * (peer_milter.h), so over the no-op milter it shows what taking a new body back costs the MTA
 * and the milter protocol, whatever the milter does to make it.
 * Usage: append_milter SOCKET (in Postfix's form, e.g. unix:/tmp/x/milter.sock). */
#include <stdlib.h>
#include <string.h>

#include "peer_milter.h"

/* The text added: it holds the words the benchmark looks for in a delivered message. */
static const char kText[] =
    "\r\nThis message is confidential. If it reached you by mistake, please tell the sender and delete it.\r\n";

/* Body - one connection's body of the current message (libmilter's private pointer owns it). */
struct Body {
  unsigned char* bytes;
  size_t size;
  size_t room;
  int failed;
};

static struct Body* Connection(SMFICTX* ctx) {
  struct Body* body = smfi_getpriv(ctx);
  if (body == NULL) {
    body = calloc(1, sizeof *body);
    smfi_setpriv(ctx, body);
  }
  return body;
}

/* Append - size bytes at the body's end; room doubles as it fills. False when out of memory. */
static int Append(struct Body* body, const void* bytes, size_t size) {
  if (body->size + size > body->room) {
    size_t room = body->room ? 2 * body->room : 64 * 1024;
    while (room < body->size + size) room *= 2;
    unsigned char* grown = realloc(body->bytes, room);
    if (grown == NULL) return 0;
    body->bytes = grown;
    body->room = room;
  }
  memcpy(body->bytes + body->size, bytes, size);
  body->size += size;
  return 1;
}

static sfsistat Connect(SMFICTX* ctx, char* host, _SOCK_ADDR* address) {
  (void)ctx, (void)host, (void)address;
  return SMFIS_NOREPLY;
}
/* EnvFrom - a new message: the body starts empty (its room kept for the next). */
static sfsistat EnvFrom(SMFICTX* ctx, char** argv) {
  (void)argv;
  struct Body* body = Connection(ctx);
  if (body != NULL) body->size = 0, body->failed = 0;
  return SMFIS_NOREPLY;
}
static sfsistat EnvRcpt(SMFICTX* ctx, char** argv) {
  (void)ctx, (void)argv;
  return SMFIS_NOREPLY;
}
static sfsistat Header(SMFICTX* ctx, char* name, char* value) {
  (void)ctx, (void)name, (void)value;
  return SMFIS_NOREPLY;
}
static sfsistat BodyChunk(SMFICTX* ctx, unsigned char* chunk, size_t size) {
  struct Body* body = smfi_getpriv(ctx);
  if (body != NULL && !body->failed && !Append(body, chunk, size)) body->failed = 1;
  return SMFIS_NOREPLY;
}
static sfsistat Eom(SMFICTX* ctx) {
  struct Body* body = smfi_getpriv(ctx);
  if (body == NULL || body->failed || !Append(body, kText, sizeof kText - 1)) return SMFIS_TEMPFAIL;
  size_t pos = 0;
  do {
    const size_t n = body->size - pos < MILTER_CHUNK_SIZE ? body->size - pos : MILTER_CHUNK_SIZE;
    if (smfi_replacebody(ctx, body->bytes + pos, (int)n) != MI_SUCCESS) return SMFIS_TEMPFAIL;
    pos += n;
  } while (pos < body->size);
  return SMFIS_ACCEPT;
}
static sfsistat Abort(SMFICTX* ctx) {
  (void)ctx;
  return SMFIS_CONTINUE;
}
static sfsistat Close(SMFICTX* ctx) {
  struct Body* body = smfi_getpriv(ctx);
  if (body != NULL) free(body->bytes);
  free(body);
  smfi_setpriv(ctx, NULL);
  return SMFIS_CONTINUE;
}

int main(int argc, char** argv) {
  struct smfiDesc desc = {
      .xxfi_name = "append_milter",
      .xxfi_connect = Connect,
      .xxfi_envfrom = EnvFrom,
      .xxfi_envrcpt = EnvRcpt,
      .xxfi_header = Header,
      .xxfi_body = BodyChunk,
      .xxfi_eom = Eom,
      .xxfi_abort = Abort,
      .xxfi_close = Close,
  };
  return RunPeer(argc, argv, desc);
}
