/* agent_standin_setup.h - the embedded default configuration of the routing-agent stand-in. */
#ifndef AGENT_STANDIN_SETUP_H
#define AGENT_STANDIN_SETUP_H

#ifdef __cplusplus
extern "C" {
#endif

/* The bottom text of the default disclaimer, as it reads in a plain-text body. */
#define AGENT_STANDIN_DISCLAIMER \
  "This e-mail and any attachment are confidential. If you are not the intended recipient, " \
  "please tell the sender and delete it."

/* AgentStandinWriteDefaultConfiguration - writes into the machine store (under DRELM_ROOT) a
 * running engine with one plain-text and one HTML disclaimer (the bottom text above) that every
 * listed sender domain takes, inside and outside; 0 when written, -1 otherwise. */
int AgentStandinWriteDefaultConfiguration(const char* const* domains, int count);

#ifdef __cplusplus
}
#endif

#endif /* AGENT_STANDIN_SETUP_H */
