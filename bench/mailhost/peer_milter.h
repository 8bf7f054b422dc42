/* peer_milter.h - what the benchmark's peer milters share: the protocol they ask the MTA for,
 * the same as drelm-milter's (the same actions, the steps they need no answer to sent without
 * waiting for one, the steps they do not need left out), so that every milter sees the same
 * traffic, and their start on the socket given. */
#pragma once

#include <libmilter/mfapi.h>
#include <libmilter/mfdef.h>
#include <stdio.h>
#include <sys/stat.h>

#define PEER_ACTIONS (SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY | SMFIF_ADDRCPT | SMFIF_DELRCPT | SMFIF_QUARANTINE)
#define PEER_SKIPPED_STEPS (SMFIP_NOHELO | SMFIP_NODATA | SMFIP_NOEOH | SMFIP_NOUNKNOWN)
#define PEER_NO_REPLY_STEPS (SMFIP_NR_CONN | SMFIP_NR_MAIL | SMFIP_NR_RCPT | SMFIP_NR_HDR | SMFIP_NR_BODY)

static sfsistat PeerNegotiate(SMFICTX* ctx, unsigned long f0, unsigned long f1, unsigned long f2,
                              unsigned long f3, unsigned long* pf0, unsigned long* pf1,
                              unsigned long* pf2, unsigned long* pf3) {
  (void)ctx, (void)f2, (void)f3;
  if ((f1 & SMFIP_HDR_LEADSPC) == 0 || (f0 & PEER_ACTIONS) != PEER_ACTIONS) return SMFIS_REJECT;
  *pf0 = PEER_ACTIONS;
  *pf1 = SMFIP_HDR_LEADSPC | (f1 & PEER_SKIPPED_STEPS) | PEER_NO_REPLY_STEPS;
  *pf2 = 0;
  *pf3 = 0;
  return SMFIS_CONTINUE;
}

/* RunPeer - the milter desc (its negotiation and actions set here) served on the socket that
 * is the program's one argument, in Postfix's form (e.g. unix:/tmp/x/milter.sock), until it is
 * stopped; the program's exit status. */
static int RunPeer(int argc, char** argv, struct smfiDesc desc) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SOCKET\n", desc.xxfi_name);
    return 2;
  }
  desc.xxfi_version = SMFI_VERSION;
  desc.xxfi_flags = PEER_ACTIONS;
  desc.xxfi_negotiate = PeerNegotiate;
  /* Postfix's smtpd (another user) must reach the socket. */
  umask(0);
  if (smfi_setconn(argv[1]) != MI_SUCCESS || smfi_register(desc) != MI_SUCCESS ||
      smfi_opensocket(1) != MI_SUCCESS) {
    fprintf(stderr, "%s: cannot listen on %s\n", desc.xxfi_name, argv[1]);
    return 1;
  }
  return smfi_main() == MI_SUCCESS ? 0 : 1;
}
