/* corvane.h - the C interface of the disclaimer engine library libcorvane.so.
 *
 * A host (the routing agent, the mail host) loads the library and calls StartDisclaimerEngine
 * before anything else and StopDisclaimerEngine before it unloads it; loading the library runs
 * no code of its own. Per message the agent calls MonitoredAddDisclaimerToMessage (or
 * AddDisclaimerToMessage) with the raw MIME bytes and the three body texts, which come back
 * rewritten in place; then the attachment getters with the disclaimer index and the mail
 * details record it returned; then FreeMailDetails.
 *
 * Conventions: sizes of text buffers are in characters with the terminator included; wide text
 * is UTF-16 (char16_t), narrow text UTF-8; results are the documented numbers or HRESULTs
 * (0x80004005 E_FAIL, 0x80070006 no MIME text). No function lets a C++ exception out.
 *
 * The names below are exactly the library's exports; engine/lib/corvane.exports lists them
 * for the linker and the tests.
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <stdint.h>

#ifdef __cplusplus
#define CORVANE_NOEXCEPT noexcept
extern "C" {
#else
#include <uchar.h>
#define CORVANE_NOEXCEPT
#endif

#define CORVANE_EXPORT __attribute__((visibility("default")))

/* CorvaneMailDetails - the engine's record of what the checks learnt about one message; made
 * by AddDisclaimerToMessage, read by GetADUserAttachmentListItem, freed by FreeMailDetails. */
typedef struct CorvaneMailDetails CorvaneMailDetails;

/* CorvaneGuid - a class or interface id in the Windows GUID layout. */
typedef struct CorvaneGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} CorvaneGuid;

/* ---- Start and stop ---- */

/* StartDisclaimerEngine - brings the engine into service; logLine (written to the log when not
 * null) and logFolder (the log's folder; null: the configured one) may be null. */
CORVANE_EXPORT void StartDisclaimerEngine(const char* logLine, const char* logFolder) CORVANE_NOEXCEPT;
/* StopDisclaimerEngine - takes the engine out of service; the result of the last registry
 * write (1 written, 0 failed). */
CORVANE_EXPORT int32_t StopDisclaimerEngine(void) CORVANE_NOEXCEPT;

/* ---- Messages ---- */

/* AddDisclaimerToMessage - adds the disclaimers to the given bodies in place: 0 a body was
 * rewritten, 1 nothing was done, 0x80004005 stopped, 0x80070006 no MIME text, or the failing
 * body's HRESULT. */
CORVANE_EXPORT int32_t AddDisclaimerToMessage(const char* mime, uint32_t mimeSize, char16_t* html,
                                              uint32_t htmlSize, char16_t* plain,
                                              uint32_t plainSize, char16_t* rtf, uint32_t rtfSize,
                                              int32_t* domainIndex, int32_t* disclaimerIndex,
                                              CorvaneMailDetails** details) CORVANE_NOEXCEPT;
/* MonitoredAddDisclaimerToMessage - the same on a watched worker thread; 0x80004005 when the
 * worker could not finish in time. */
CORVANE_EXPORT int32_t MonitoredAddDisclaimerToMessage(
    const char* mime, uint32_t mimeSize, char16_t* html, uint32_t htmlSize, char16_t* plain,
    uint32_t plainSize, char16_t* rtf, uint32_t rtfSize, int32_t* domainIndex,
    int32_t* disclaimerIndex, CorvaneMailDetails** details) CORVANE_NOEXCEPT;
/* FreeMailDetails - frees *details and sets it to null. */
CORVANE_EXPORT void FreeMailDetails(CorvaneMailDetails** details) CORVANE_NOEXCEPT;
/* GetAttachmentListItem - image item of HTML disclaimer disclaimerIndex: its file path and its
 * content id; 0, or 0x80004005 past the list or on a missing buffer. */
CORVANE_EXPORT int32_t GetAttachmentListItem(int32_t item, int32_t disclaimerIndex, char16_t* path,
                                             uint32_t pathSize, char16_t* contentId,
                                             uint32_t contentIdSize) CORVANE_NOEXCEPT;
/* GetADUserAttachmentListItem - directory image index of the record: 0 copied, 1 none. */
CORVANE_EXPORT int32_t GetADUserAttachmentListItem(int32_t index, CorvaneMailDetails** details,
                                                   char16_t* fileName, uint32_t fileNameSize,
                                                   char16_t* contentId,
                                                   uint32_t contentIdSize) CORVANE_NOEXCEPT;
/* CheckForExemptText - 1 when the "Exempt text" occurs in body, else 0. */
CORVANE_EXPORT int32_t CheckForExemptText(const char16_t* body) CORVANE_NOEXCEPT;
/* CreateHTMLFromPlainText - a minimal HTML document of text in output; 0, or 1 on a missing
 * argument. */
CORVANE_EXPORT int32_t CreateHTMLFromPlainText(char16_t* output, uint32_t outputSize,
                                               const char16_t* text) CORVANE_NOEXCEPT;
/* GetCopyToRecipient - the "Send copy e-mail" address when "Send copy" equals mode: its
 * length, else 0; address (may be null) is cleared first. */
CORVANE_EXPORT int32_t GetCopyToRecipient(char16_t* address, uint32_t addressSize,
                                          int32_t mode) CORVANE_NOEXCEPT;
/* GetSenderDomainIndex - the domain index of sender for kind 0 internal, 1 external, 2 either;
 * -1 when none. */
CORVANE_EXPORT int32_t GetSenderDomainIndex(const char* sender, int32_t kind) CORVANE_NOEXCEPT;
/* SaveMessageDetails - appends the message's line to "MailStats.csv"; 0 or an error. */
CORVANE_EXPORT int32_t SaveMessageDetails(const char* mime, uint32_t mimeSize,
                                          const char* smtpRecipients) CORVANE_NOEXCEPT;
/* ArchiveMessage - archives the message when mode and "Archive mail" are both 3; 1 when
 * nothing was archived. */
CORVANE_EXPORT int32_t ArchiveMessage(const char* mime, uint32_t mimeSize,
                                      int32_t mode) CORVANE_NOEXCEPT;
/* DumpMailContent - dumps content when dumpLevel is at most "Message dump level"; *fileName
 * (when given) receives a malloc'd copy of the dump's path, or null. */
CORVANE_EXPORT int32_t DumpMailContent(const void* content, uint32_t size, int32_t dumpLevel,
                                       char16_t** fileName, const char* label) CORVANE_NOEXCEPT;

/* ---- Settings ---- */

CORVANE_EXPORT uint32_t ConvertPTToHTML(void) CORVANE_NOEXCEPT;
CORVANE_EXPORT uint32_t ConvertRTF(void) CORVANE_NOEXCEPT;
CORVANE_EXPORT uint32_t GetRemoveOldEmbeddedImages(void) CORVANE_NOEXCEPT;
CORVANE_EXPORT int32_t GetMaximumDisclaimerSize(void) CORVANE_NOEXCEPT;

/* ---- Log ---- */

CORVANE_EXPORT int32_t GetLogLevel(void) CORVANE_NOEXCEPT;
CORVANE_EXPORT uint32_t GetLogSMTPFields(void) CORVANE_NOEXCEPT;
/* LogMsg - one line of the engine log at level (printf-style format); 0 when dropped. */
CORVANE_EXPORT int32_t LogMsg(int32_t level, const char* format, ...) CORVANE_NOEXCEPT
    __attribute__((format(printf, 2, 3)));

/* ---- Transport event sink ----
 *
 * The mail host hands each message to the engine's event sink at its events. A host:
 *   1. StartDisclaimerEngine once; CorvaneSinkCreate for each event binding (or once);
 *      CorvaneSinkLoad with the binding's "Instance" text (may be null);
 *   2. per message: CorvaneMessageCreate with the raw RFC 822 bytes (or
 *      CorvaneMessageCreateInPlace, which reads them where they lie), then the envelope:
 *      CorvaneMessagePutStringA(message, 0x1002, sender) and CorvaneMessageAddRecipient for
 *      each recipient;
 *   3. CorvaneOnMessageSubmission, then (after its own routing) CorvaneOnMessagePostCategorize
 *      - the disclaimers go in at the event that "Mail SMTP type" names (2, the default: after
 *      categorisation); CorvaneOnSmtpOutCommand is the third event, for hosts that have it;
 *   4. each event answers 0 (S_OK: go on), 1 (S_FALSE: the message went to bad mail - its
 *      status property 0x1014 is 3) or 0x103 (pending: with "Use threaded sink" 0, the
 *      default, a worker finishes the message and calls done(context, result) exactly once,
 *      on another thread, with 0 or 1 as above). Until done was called the host must not touch
 *      or free the message. A null done makes the event run on the calling thread;
 *   5. read the result: CorvaneMessageGetContent (the content, rewritten when a disclaimer
 *      went in), CorvaneMessageRecipientCount / CorvaneMessageGetRecipient (the copy-to
 *      recipient may have been added), CorvaneMessageGetDWORD(message, 0x1014) (3 = bad mail);
 *      then CorvaneMessageFree;
 *   6. CorvaneSinkRelease each sink; StopDisclaimerEngine before unloading.
 * The engine keeps a stage property (0x92C501A7) on the message, so that a message is
 * processed by one event only. A worker works on its own copy of the message: when the monitor
 * gives a hanging worker up, done reports 0 and the message is delivered unchanged. A host that
 * stops waiting for an event running on its own thread (null done) calls CorvaneMessageGiveUp
 * from another thread: the event leaves at its next safe point, answers 0x80004005 and takes
 * no further step for the message (no error procedure, no mails).
 * Property ids and results are those of the mail server's message object: a property never
 * put answers 0x800300FD; a too small buffer 0x8007007A with an empty string. */

/* CorvaneMessage - a message object owned by the host through these calls. */
typedef struct CorvaneMessage CorvaneMessage;
/* CorvaneSink - one event sink object. */
typedef struct CorvaneSink CorvaneSink;
/* CorvaneCompletion - the completion of a pending event: context as given, result 0 or 1. */
typedef void (*CorvaneCompletion)(void* context, int32_t result);

/* CorvaneMessageCreate - a message with a copy of content (size bytes); null on failure. */
CORVANE_EXPORT CorvaneMessage* CorvaneMessageCreate(const char* content,
                                                    uint32_t size) CORVANE_NOEXCEPT;
/* CorvaneMessageCreateInPlace - a message over content (size bytes) where it lies, without a
 * copy: the host keeps those bytes unchanged and in place until CorvaneMessageFree. The
 * engine's changes go into a buffer of its own (CorvaneMessageGetContent then points there);
 * a pending event's worker copies the bytes it works on. Null on failure. */
CORVANE_EXPORT CorvaneMessage* CorvaneMessageCreateInPlace(const char* content,
                                                           uint32_t size) CORVANE_NOEXCEPT;
/* CorvaneMessageFree - frees the message (null: nothing). */
CORVANE_EXPORT void CorvaneMessageFree(CorvaneMessage* message) CORVANE_NOEXCEPT;
/* CorvaneMessageGetDWORD / CorvaneMessagePutDWORD - a 4-byte property. */
CORVANE_EXPORT int32_t CorvaneMessageGetDWORD(CorvaneMessage* message, uint32_t propId,
                                              uint32_t* value) CORVANE_NOEXCEPT;
CORVANE_EXPORT int32_t CorvaneMessagePutDWORD(CorvaneMessage* message, uint32_t propId,
                                              uint32_t value) CORVANE_NOEXCEPT;
/* CorvaneMessagePutStringA - an 8-bit string property (0x1002: the envelope sender). */
CORVANE_EXPORT int32_t CorvaneMessagePutStringA(CorvaneMessage* message, uint32_t propId,
                                                const char* value) CORVANE_NOEXCEPT;
/* CorvaneMessageGetContent - the content as it is now (a deferred one made first): *content
 * stays valid until the next event or the free. */
CORVANE_EXPORT int32_t CorvaneMessageGetContent(CorvaneMessage* message, const char** content,
                                                uint32_t* size) CORVANE_NOEXCEPT;
/* CorvaneContentWrite - takes the next piece of a content written out: 0 to go on, anything
 * else stops the writing. */
typedef int32_t (*CorvaneContentWrite)(void* context, const char* bytes, uint32_t size);
/* CorvaneMessageDeferContent - the host writes the content out with CorvaneMessageWriteContent,
 * so a large content the engine changes may stay unmade until then and is never held whole
 * beside the original (CorvaneMessageGetContent still makes it whole). Before the event. */
CORVANE_EXPORT int32_t CorvaneMessageDeferContent(CorvaneMessage* message) CORVANE_NOEXCEPT;
/* CorvaneMessageContentDeferred - 1 when the content is a changed one not made yet, else 0. */
CORVANE_EXPORT int32_t CorvaneMessageContentDeferred(CorvaneMessage* message) CORVANE_NOEXCEPT;
/* CorvaneMessageWriteContent - the content as it is now handed to write in pieces, in order,
 * made as it goes when deferred: 0 when written whole, 0x80004005 when it could not be made or
 * write stopped it. */
CORVANE_EXPORT int32_t CorvaneMessageWriteContent(CorvaneMessage* message, CorvaneContentWrite write,
                                                  void* context) CORVANE_NOEXCEPT;
/* CorvaneMessageAddRecipient - appends an envelope recipient by its SMTP address. */
CORVANE_EXPORT int32_t CorvaneMessageAddRecipient(CorvaneMessage* message,
                                                  const char* address) CORVANE_NOEXCEPT;
/* CorvaneMessageRecipientCount / CorvaneMessageGetRecipient - the envelope recipients; the
 * address is copied with its terminator into buffer (size bytes). */
CORVANE_EXPORT uint32_t CorvaneMessageRecipientCount(CorvaneMessage* message) CORVANE_NOEXCEPT;
CORVANE_EXPORT int32_t CorvaneMessageGetRecipient(CorvaneMessage* message, uint32_t index,
                                                  char* buffer, uint32_t size) CORVANE_NOEXCEPT;
/* CorvaneMessageGiveUp - the host no longer waits for the event running on message (null
 * message: nothing); may be called from any thread while the event runs, or before it. */
CORVANE_EXPORT void CorvaneMessageGiveUp(CorvaneMessage* message) CORVANE_NOEXCEPT;

/* CorvaneDeferReleases - on (1) or off (0) for the calling thread: while on, the teardown of
 * the messages its events parse waits for CorvaneReleaseDeferred, so that a host answers its
 * mail server first. CorvaneReleaseDeferred - does that teardown, on the calling thread, and
 * turns deferring off. */
CORVANE_EXPORT void CorvaneDeferReleases(int32_t on) CORVANE_NOEXCEPT;
CORVANE_EXPORT void CorvaneReleaseDeferred(void) CORVANE_NOEXCEPT;

/* CorvaneSinkCreate / CorvaneSinkRelease - a sink object; while one exists DllCanUnloadNow
 * answers 1. */
CORVANE_EXPORT CorvaneSink* CorvaneSinkCreate(void) CORVANE_NOEXCEPT;
CORVANE_EXPORT void CorvaneSinkRelease(CorvaneSink* sink) CORVANE_NOEXCEPT;
/* CorvaneSinkLoad - the binding's "Instance" (null: none); 0, or 0x80004003 for a null sink. */
CORVANE_EXPORT int32_t CorvaneSinkLoad(CorvaneSink* sink, const char* instance) CORVANE_NOEXCEPT;
/* CorvaneSinkIsCacheable - 0 when the host may keep the sink for later events ("Allow cache"
 * 3), 1 when it is to make a new one for each event. */
CORVANE_EXPORT int32_t CorvaneSinkIsCacheable(CorvaneSink* sink) CORVANE_NOEXCEPT;
/* The three events (see step 4 above); 0x80004003 for a null sink or message. */
CORVANE_EXPORT int32_t CorvaneOnMessageSubmission(CorvaneSink* sink, CorvaneMessage* message,
                                                  CorvaneCompletion done,
                                                  void* context) CORVANE_NOEXCEPT;
CORVANE_EXPORT int32_t CorvaneOnMessagePostCategorize(CorvaneSink* sink, CorvaneMessage* message,
                                                      CorvaneCompletion done,
                                                      void* context) CORVANE_NOEXCEPT;
CORVANE_EXPORT int32_t CorvaneOnSmtpOutCommand(CorvaneSink* sink, CorvaneMessage* message,
                                               CorvaneCompletion done,
                                               void* context) CORVANE_NOEXCEPT;

/* ---- Class registration ---- */

/* DllGetClassObject - the class factory of the engine's event sink class. */
CORVANE_EXPORT int32_t DllGetClassObject(const CorvaneGuid* clsid, const CorvaneGuid* iid,
                                         void** object) CORVANE_NOEXCEPT;
/* DllCanUnloadNow - 0 (S_OK) when no object of the library is in use, else 1 (S_FALSE). */
CORVANE_EXPORT int32_t DllCanUnloadNow(void) CORVANE_NOEXCEPT;
/* DllRegisterServer / DllUnregisterServer - write or remove the class registration in the
 * machine store; an HRESULT. */
CORVANE_EXPORT int32_t DllRegisterServer(void) CORVANE_NOEXCEPT;
CORVANE_EXPORT int32_t DllUnregisterServer(void) CORVANE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_H */
