/* tessel.h - the C interface of the setup and server helpers library libtessel.so.
 *
 * The service, the console and tessel-setup load this library for the log they share, for the
 * state of the disclaimer engine (start, stop, pause, restart), for the engine's bindings to
 * the mail host's instances, for the installer actions, progress views, the mail host restart,
 * cluster details and administrator mail. Loading the library runs no code of its own.
 *
 * Conventions: sizes of text buffers are in characters with the terminator included; wide text
 * is UTF-16 (char16_t), narrow text UTF-8; results are the documented numbers or HRESULTs
 * (0x80004005 E_FAIL, 0x80004001 E_NOTIMPL, 0x90000001 no instance of the mail host answered).
 * Windows and installer sessions are opaque pointers. No function lets a C++ exception out.
 *
 * The names below are exactly the library's exports; setup/lib/tessel.exports lists them for
 * the linker and the tests.
 */
#ifndef TESSEL_H
#define TESSEL_H

#include <stdint.h>

#ifdef __cplusplus
#define TESSEL_NOEXCEPT noexcept
extern "C" {
#else
#include <uchar.h>
#define TESSEL_NOEXCEPT
#endif

#define TESSEL_EXPORT __attribute__((visibility("default")))

/* TesselWindow - an owner window of a progress view or a question (may be null). */
typedef struct TesselWindow TesselWindow;

/* TesselInstaller - the running installation that tessel-setup hands to an action: the
 * properties it was given and the ones the action sets. */
typedef struct TesselInstaller TesselInstaller;

typedef struct TesselBackgroundProgress TesselBackgroundProgress;

/* TesselProgressWorker - the work run while a modal progress view shows; it leaves its result
 * in progress->result. */
typedef void (*TesselProgressWorker)(TesselBackgroundProgress* progress);

/* TesselBackgroundProgress - one progress view: its owner (or the view itself once it exists),
 * the view, the progress type, the delay in ms (-1: cancelled before the view appeared), the
 * start tick in ms, the worker (or null) and the result. */
struct TesselBackgroundProgress {
  TesselWindow* owner;
  TesselWindow* dialog;
  int32_t type;
  int32_t delayMs;
  uint64_t startTick;
  TesselProgressWorker worker;
  int32_t result;
};

/* ---- Log (one log per process for the service, the console and this library) ---- */

/* OpenLog - opens the log: with fixedName, that file in folder at level 2 whatever level
 * says; else the daily file "<folder>/<prefix>YYMMDD.log" at level. Writes the header line
 * "# title version"; its result. */
TESSEL_EXPORT int32_t OpenLog(int32_t level, const char* folder, const char* prefix,
                              const char* title, const char* version,
                              const char* fixedName) TESSEL_NOEXCEPT;
/* LogMsg - one printf-style line at level; the log write's result, 0 when dropped. */
TESSEL_EXPORT int32_t LogMsg(int32_t level, const char* format, ...) TESSEL_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
/* CloseLog - closes the file OpenLog opened (never a standard stream); 0. */
TESSEL_EXPORT int32_t CloseLog(void) TESSEL_NOEXCEPT;

/* ---- Engine bindings to the mail host's instances (numbered from 1) ----
 * eventType is the event number 1-17; rule may be null. The "All" forms walk instances 1, 2,
 * ... and give 0x90000001 when not even instance 1 exists. */

/* CountSmtpVirtualServers - the number of instances that answer for eventType. */
TESSEL_EXPORT int32_t CountSmtpVirtualServers(int32_t eventType) TESSEL_NOEXCEPT;
/* GetSinkBindingState / GetSinkBindingStateAll - whether the engine's binding exists and is
 * enabled (over all instances: enabled only when every instance's binding is). */
TESSEL_EXPORT int32_t GetSinkBindingState(int32_t instance, int32_t eventType, int32_t* exists,
                                          int32_t* enabled) TESSEL_NOEXCEPT;
TESSEL_EXPORT int32_t GetSinkBindingStateAll(int32_t eventType, int32_t* exists,
                                             int32_t* enabled) TESSEL_NOEXCEPT;
/* EnableSinkBinding / EnableSinkBindingAll - sets the binding's Enabled flag. */
TESSEL_EXPORT int32_t EnableSinkBinding(int32_t instance, int32_t eventType,
                                        int32_t enable) TESSEL_NOEXCEPT;
TESSEL_EXPORT int32_t EnableSinkBindingAll(int32_t eventType, int32_t enable) TESSEL_NOEXCEPT;
/* UnregisterSinkBinding / UnregisterSinkBindingAll - removes the binding. */
TESSEL_EXPORT int32_t UnregisterSinkBinding(int32_t instance, int32_t eventType) TESSEL_NOEXCEPT;
TESSEL_EXPORT int32_t UnregisterSinkBindingAll(int32_t eventType) TESSEL_NOEXCEPT;
/* RegisterSinkBinding / RegisterSinkBindingAll - makes the engine's binding (enabled) with the
 * rule, the priority and the instance number as "Instance". */
TESSEL_EXPORT int32_t RegisterSinkBinding(int32_t instance, int32_t eventType, const char* rule,
                                          int32_t priority) TESSEL_NOEXCEPT;
TESSEL_EXPORT int32_t RegisterSinkBindingAll(int32_t eventType, const char* rule,
                                             int32_t priority) TESSEL_NOEXCEPT;
/* GetSinkLastError - the text of the last failing binding step of this process. */
TESSEL_EXPORT const char* GetSinkLastError(void) TESSEL_NOEXCEPT;

/* ---- Engine state ---- */

/* GetServiceState - 0 stopped, 1 paused, 2 running and loaded, 3 running not yet loaded,
 * 4 engine library missing; the sentence goes into text when given. */
TESSEL_EXPORT int32_t GetServiceState(char* text, int32_t textSize) TESSEL_NOEXCEPT;
/* SetServiceState - op 0 start, 1 stop, 2 pause, 3 restart, 4 stop (rollback), 11 / 12 set
 * "Mail SMTP type" to 1 / 0 and restart a running engine; an HRESULT (1 for another op). */
TESSEL_EXPORT int32_t SetServiceState(uint32_t op, char* text, int32_t textSize) TESSEL_NOEXCEPT;
/* GetServiceCount - the number of instances that can carry the engine's bindings; 0 on
 * failure with its sentence in text. */
TESSEL_EXPORT int32_t GetServiceCount(char* text, int32_t textSize) TESSEL_NOEXCEPT;

/* ---- Installer actions (tessel-setup ACTION): 0 success, 1603 fatal error ---- */

TESSEL_EXPORT uint32_t CheckSettings(TesselInstaller* installer) TESSEL_NOEXCEPT;
TESSEL_EXPORT uint32_t IISExchangeValidation(TesselInstaller* installer) TESSEL_NOEXCEPT;
TESSEL_EXPORT uint32_t RegisterDLL(TesselInstaller* installer) TESSEL_NOEXCEPT;
TESSEL_EXPORT uint32_t RemoveEngine(TesselInstaller* installer) TESSEL_NOEXCEPT;
TESSEL_EXPORT uint32_t RemoveSettings(TesselInstaller* installer) TESSEL_NOEXCEPT;
TESSEL_EXPORT uint32_t RunManager(TesselInstaller* installer) TESSEL_NOEXCEPT;
TESSEL_EXPORT uint32_t SetPermissions(TesselInstaller* installer) TESSEL_NOEXCEPT;
TESSEL_EXPORT uint32_t UnregisterDLL(TesselInstaller* installer) TESSEL_NOEXCEPT;

/* CreateFolders - creates the archive and mail-details folders; an HRESULT. */
TESSEL_EXPORT int32_t CreateFolders(void) TESSEL_NOEXCEPT;
/* ExecuteSetupAgentCommand - runs the setup agent with option cmd (0 -install, 1 -uninstall,
 * 2 -enable, 3 -disable, 4 -get); an HRESULT, the failure's sentence in err. */
TESSEL_EXPORT int32_t ExecuteSetupAgentCommand(int32_t cmd, char* err,
                                               int32_t errSize) TESSEL_NOEXCEPT;

/* ---- Progress views and the mail host restart ---- */

/* CreateDelayedBackgroundProgress - a progress view of type that appears after delayMs unless
 * destroyed before. */
TESSEL_EXPORT TesselBackgroundProgress* CreateDelayedBackgroundProgress(
    TesselWindow* owner, uint32_t useOwner, int32_t type, int32_t delayMs) TESSEL_NOEXCEPT;
/* CreateBackgroundProgress - the same at once; waits until the view exists. */
TESSEL_EXPORT TesselBackgroundProgress* CreateBackgroundProgress(TesselWindow* owner,
                                                                 uint32_t useOwner,
                                                                 int32_t type) TESSEL_NOEXCEPT;
/* DestroyBackgroundProgress - ends the view (kept visible a moment when keepVisible). */
TESSEL_EXPORT void DestroyBackgroundProgress(TesselBackgroundProgress* progress,
                                             int32_t keepVisible) TESSEL_NOEXCEPT;
/* ModalBackgroundProgress - shows a view of type while worker runs on its own thread; the
 * result the worker left (5 when it left none). */
TESSEL_EXPORT int32_t ModalBackgroundProgress(TesselWindow* owner, int32_t type,
                                              TesselProgressWorker worker) TESSEL_NOEXCEPT;
/* RestartIIS - restarts the mail host with its dependants for reason (0 installation,
 * 1 configuration changed, 3 option needs an update, 4 removal, 5 forced); 0 restarted, 1 not. */
TESSEL_EXPORT int32_t RestartIIS(TesselWindow* owner, uint32_t reason) TESSEL_NOEXCEPT;

/* ---- Cluster details and administrator mail ---- */

/* WMIGetClusterDetails - the answer for what ('V', 'C', 'N', 'D', 'I', 'S') about computer
 * into out ("No details found" when nothing was found); an HRESULT. */
TESSEL_EXPORT int32_t WMIGetClusterDetails(const char16_t* computer, char what, char* out,
                                           int32_t outSize) TESSEL_NOEXCEPT;
/* SendMessageToRecipient - sends a plain mail; an HRESULT. */
TESSEL_EXPORT int32_t SendMessageToRecipient(const char* body, const char* to,
                                             const char* subject) TESSEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TESSEL_H */
