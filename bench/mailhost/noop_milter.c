/* noop_milter.c - a milter that takes every callback of every message and changes nothing:
 * the peer of drelm-milter in the mail host benchmark. It sees the same protocol traffic as
 * drelm-milter (header fields, body chunks, end of message), so the difference between the two
 * is the work of collecting the message, running the engine and sending the change back.
 * Usage: noop_milter SOCKET (in Postfix's form, e.g. unix:/tmp/x/milter.sock). */
#include <libmilter/mfapi.h>
#include <stdio.h>
#include <sys/stat.h>

static sfsistat Continue(SMFICTX* ctx) {
  (void)ctx;
  return SMFIS_CONTINUE;
}
static sfsistat Connect(SMFICTX* ctx, char* host, _SOCK_ADDR* address) {
  (void)host, (void)address;
  return Continue(ctx);
}
static sfsistat Argv(SMFICTX* ctx, char** argv) {
  (void)argv;
  return Continue(ctx);
}
static sfsistat Text(SMFICTX* ctx, char* text) {
  (void)text;
  return Continue(ctx);
}
static sfsistat Header(SMFICTX* ctx, char* name, char* value) {
  (void)name, (void)value;
  return Continue(ctx);
}
static sfsistat Body(SMFICTX* ctx, unsigned char* chunk, size_t size) {
  (void)chunk, (void)size;
  return Continue(ctx);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: noop_milter SOCKET\n");
    return 2;
  }
  struct smfiDesc desc = {
      .xxfi_name = "noop",
      .xxfi_version = SMFI_VERSION,
      .xxfi_flags = 0,
      .xxfi_connect = Connect,
      .xxfi_helo = Text,
      .xxfi_envfrom = Argv,
      .xxfi_envrcpt = Argv,
      .xxfi_header = Header,
      .xxfi_eoh = Continue,
      .xxfi_body = Body,
      .xxfi_eom = Continue,
      .xxfi_abort = Continue,
      .xxfi_close = Continue,
  };
  /* Postfix's smtpd (another user) must reach the socket. */
  umask(0);
  if (smfi_setconn(argv[1]) != MI_SUCCESS || smfi_register(desc) != MI_SUCCESS ||
      smfi_opensocket(1) != MI_SUCCESS) {
    fprintf(stderr, "noop_milter: cannot listen on %s\n", argv[1]);
    return 1;
  }
  return smfi_main() == MI_SUCCESS ? 0 : 1;
}
