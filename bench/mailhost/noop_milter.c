/* noop_milter.c - a milter that takes every callback of every message and changes nothing:
 * the peer of drelm-milter in the mail host benchmark. It asks the MTA for the same protocol as
 * drelm-milter does (the same actions, the steps it needs no answer to sent without waiting for
 * one, the steps it does not need left out), so it sees the same traffic (header fields, body
 * chunks, end of message) and the difference between the two is the work of collecting the
 * message, running the engine and sending the change back.
 * Usage: noop_milter SOCKET (in Postfix's form, e.g. unix:/tmp/x/milter.sock). */
#include <libmilter/mfapi.h>
#include <libmilter/mfdef.h>
#include <stdio.h>
#include <sys/stat.h>

#define ACTIONS (SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY | SMFIF_ADDRCPT | SMFIF_DELRCPT | SMFIF_QUARANTINE)
#define SKIPPED_STEPS (SMFIP_NOHELO | SMFIP_NODATA | SMFIP_NOEOH | SMFIP_NOUNKNOWN)
#define NO_REPLY_STEPS (SMFIP_NR_CONN | SMFIP_NR_MAIL | SMFIP_NR_RCPT | SMFIP_NR_HDR | SMFIP_NR_BODY)

static sfsistat Negotiate(SMFICTX* ctx, unsigned long f0, unsigned long f1, unsigned long f2,
                          unsigned long f3, unsigned long* pf0, unsigned long* pf1,
                          unsigned long* pf2, unsigned long* pf3) {
  (void)ctx, (void)f2, (void)f3;
  if ((f1 & SMFIP_HDR_LEADSPC) == 0 || (f0 & ACTIONS) != ACTIONS) return SMFIS_REJECT;
  *pf0 = ACTIONS;
  *pf1 = SMFIP_HDR_LEADSPC | (f1 & SKIPPED_STEPS) | NO_REPLY_STEPS;
  *pf2 = 0;
  *pf3 = 0;
  return SMFIS_CONTINUE;
}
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
  if (argc != 2) {
    fprintf(stderr, "usage: noop_milter SOCKET\n");
    return 2;
  }
  struct smfiDesc desc = {
      .xxfi_name = "noop",
      .xxfi_version = SMFI_VERSION,
      .xxfi_flags = ACTIONS,
      .xxfi_connect = Connect,
      .xxfi_envfrom = Argv,
      .xxfi_envrcpt = Argv,
      .xxfi_header = Header,
      .xxfi_body = Body,
      .xxfi_eom = Continue,
      .xxfi_abort = Continue,
      .xxfi_close = Continue,
      .xxfi_negotiate = Negotiate,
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
