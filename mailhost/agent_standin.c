/* agent_standin.c - a stand-in for the mail server's routing agent: one message through the
 * engine library as the agent hands it over.
 *
 * Usage: agent_standin [--default-config[=DOMAIN,...]] [--direct] [--no-mime] [--html-only]
 *                      [--room N] [--rtf FILE] [--library PATH] MESSAGE [OUTPUT]
 *
 * Loads libcorvane.so with dlopen and starts the engine; reads MESSAGE (an RFC 822 file) and
 * takes its first inline text/html and text/plain bodies out with GMime; calls
 * MonitoredAddDisclaimerToMessage (AddDisclaimerToMessage with --direct) with the raw text and
 * the bodies in buffers N characters (default 65536) longer than the bodies; puts the changed
 * bodies back and writes the message to OUTPUT (standard output without one; a message whose
 * bodies did not change is written as it came); then lists the
 * disclaimer's images and the directory images, frees the mail details and stops the engine.
 *
 * --default-config first writes the embedded default configuration into the store under
 * DRELM_ROOT: a running engine, one plain-text and one HTML disclaimer, taken by every sender
 * of the domains listed (default example.com). --no-mime hands no MIME text over; --html-only
 * hands over the HTML body only. --rtf hands FILE's text (UTF-8) over as the RTF body, in a
 * buffer as roomy as the others; the RTF body is not part of the message written.
 *
 * Standard error gets "result 0x%08X domain %d disclaimer %d", "rtf changed" or "rtf unchanged"
 * with --rtf, and one line per image. Exit
 * status 0 when the call was made, 2 on a usage, file or library failure.
 */
#define _GNU_SOURCE /* memmem */
#include <dlfcn.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corvane.h"
#include "mailhost/agent_standin_setup.h"

#ifndef CORVANE_LIBRARY
#define CORVANE_LIBRARY "libcorvane.so"
#endif

typedef __typeof__(&StartDisclaimerEngine) StartFn;
typedef __typeof__(&StopDisclaimerEngine) StopFn;
typedef __typeof__(&MonitoredAddDisclaimerToMessage) AddFn;
typedef __typeof__(&FreeMailDetails) FreeFn;
typedef __typeof__(&GetAttachmentListItem) ItemFn;
typedef __typeof__(&GetADUserAttachmentListItem) UserItemFn;

/* Body - one text part and the buffer handed to the engine. */
typedef struct Body {
  GMimeTextPart* part;
  gunichar2* original;
  glong length;
  char16_t* buffer;
  uint32_t size;
} Body;

typedef struct Bodies {
  Body html;
  Body plain;
} Bodies;

static void FindBodies(GMimeObject* parent, GMimeObject* part, gpointer data) {
  Bodies* bodies = data;
  (void)parent;
  if (!GMIME_IS_TEXT_PART(part) || g_mime_part_is_attachment(GMIME_PART(part))) return;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  Body* body = NULL;
  if (g_mime_content_type_is_type(type, "text", "html")) body = &bodies->html;
  if (g_mime_content_type_is_type(type, "text", "plain")) body = &bodies->plain;
  if (body != NULL && body->part == NULL) body->part = GMIME_TEXT_PART(part);
}

/* PrepareText - UTF-8 text (size bytes, -1: up to its NUL) as the body, in a buffer room
 * characters longer than the text. */
static int PrepareText(Body* body, const char* text, gssize size, unsigned long room) {
  body->original = g_utf8_to_utf16(text, (glong)size, NULL, &body->length, NULL);
  if (body->original == NULL) return -1;
  body->size = (uint32_t)(body->length + 1 + room);
  body->buffer = calloc(body->size, sizeof(char16_t));
  if (body->buffer == NULL) return -1;
  memcpy(body->buffer, body->original, (size_t)body->length * sizeof(char16_t));
  return 0;
}

/* Prepare - the part's text as the body (nothing without a part). */
static int Prepare(Body* body, unsigned long room) {
  if (body->part == NULL) return 0;
  char* text = g_mime_text_part_get_text(body->part);
  if (text == NULL) return -1;
  const int prepared = PrepareText(body, text, -1, room);
  g_free(text);
  return prepared;
}

/* Changed - whether the engine changed the body in its buffer. */
static int Changed(const Body* body) {
  glong length = 0;
  while (length < (glong)body->size && body->buffer[length] != 0) ++length;
  return length != body->length ||
         memcmp(body->buffer, body->original, (size_t)length * sizeof(char16_t)) != 0;
}

/* PutBack - a changed body back into its part as UTF-8 in the best transfer encoding; 1 when
 * it changed, 0 when not, -1 on failure. */
static int PutBack(Body* body) {
  if (body->buffer == NULL || !Changed(body)) return 0;
  glong length = 0;
  while (length < (glong)body->size && body->buffer[length] != 0) ++length;
  char* text = g_utf16_to_utf8((const gunichar2*)body->buffer, length, NULL, NULL, NULL);
  if (text == NULL) return -1;
  g_mime_text_part_set_text(body->part, text);
  g_free(text);
  GMimePart* part = GMIME_PART(body->part);
  g_mime_part_set_content_encoding(
      part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
  return 1;
}

static void FreeBody(Body* body) {
  g_free(body->original);
  free(body->buffer);
}

static char* ReadFile(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  size_t capacity = 65536, used = 0;
  char* data = malloc(capacity);
  size_t got;
  while (data != NULL && (got = fread(data + used, 1, capacity - used, file)) > 0) {
    used += got;
    if (used == capacity) {
      char* bigger = realloc(data, capacity *= 2);
      if (bigger == NULL) free(data);
      data = bigger;
    }
  }
  fclose(file);
  *size = used;
  return data;
}

/* WriteConfiguration - the embedded default configuration for a comma-separated domain list. */
static int WriteConfiguration(const char* list) {
  char* copy = strdup(list != NULL ? list : "example.com");
  const char* domains[64];
  int count = 0;
  for (char* name = strtok(copy, ","); name != NULL && count < 64; name = strtok(NULL, ",")) {
    domains[count++] = name;
  }
  const int result = AgentStandinWriteDefaultConfiguration(domains, count);
  free(copy);
  return result;
}

static void Narrow(const char16_t* text, char* out, size_t size) {
  size_t n = 0;
  for (; text[n] != 0 && n + 1 < size; ++n) out[n] = text[n] < 128 ? (char)text[n] : '?';
  out[n] = 0;
}

int main(int argc, char** argv) {
  int direct = 0, noMime = 0, htmlOnly = 0;
  unsigned long room = 65536;
  const char* library = CORVANE_LIBRARY;
  const char* rtfPath = NULL;
  const char* input = NULL;
  const char* output = NULL;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strncmp(arg, "--default-config", 16) == 0 && (arg[16] == 0 || arg[16] == '=')) {
      if (WriteConfiguration(arg[16] == '=' ? arg + 17 : NULL) != 0) {
        fprintf(stderr, "agent_standin: the default configuration could not be written\n");
        return 2;
      }
    } else if (strcmp(arg, "--direct") == 0) {
      direct = 1;
    } else if (strcmp(arg, "--no-mime") == 0) {
      noMime = 1;
    } else if (strcmp(arg, "--html-only") == 0) {
      htmlOnly = 1;
    } else if (strcmp(arg, "--room") == 0 && i + 1 < argc) {
      room = strtoul(argv[++i], NULL, 10);
    } else if (strcmp(arg, "--rtf") == 0 && i + 1 < argc) {
      rtfPath = argv[++i];
    } else if (strcmp(arg, "--library") == 0 && i + 1 < argc) {
      library = argv[++i];
    } else if (arg[0] == '-' && arg[1] == '-') {
      fprintf(stderr, "agent_standin: unknown option %s\n", arg);
      return 2;
    } else if (input == NULL) {
      input = arg;
    } else {
      output = arg;
    }
  }
  if (input == NULL) {
    fprintf(stderr, "usage: agent_standin [--default-config[=DOMAIN,...]] [--direct] [--no-mime] "
                    "[--html-only] [--room N] [--rtf FILE] [--library PATH] MESSAGE [OUTPUT]\n");
    return 2;
  }

  size_t mimeSize = 0;
  char* mime = ReadFile(input, &mimeSize);
  if (mime == NULL) {
    fprintf(stderr, "agent_standin: cannot read %s\n", input);
    return 2;
  }
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "agent_standin: %s\n", dlerror());
    free(mime);
    return 2;
  }
  StartFn start = (StartFn)dlsym(handle, "StartDisclaimerEngine");
  StopFn stop = (StopFn)dlsym(handle, "StopDisclaimerEngine");
  AddFn add = (AddFn)dlsym(handle, direct ? "AddDisclaimerToMessage"
                                          : "MonitoredAddDisclaimerToMessage");
  FreeFn freeDetails = (FreeFn)dlsym(handle, "FreeMailDetails");
  ItemFn item = (ItemFn)dlsym(handle, "GetAttachmentListItem");
  UserItemFn userItem = (UserItemFn)dlsym(handle, "GetADUserAttachmentListItem");
  if (!start || !stop || !add || !freeDetails || !item || !userItem) {
    fprintf(stderr, "agent_standin: %s lacks an export\n", library);
    return 2;
  }

  g_mime_init();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(mime, mimeSize);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, NULL);
  g_object_unref(parser);
  g_object_unref(stream);
  /* A text GMime cannot read as a message still goes to the engine, without bodies. */
  Bodies bodies;
  memset(&bodies, 0, sizeof bodies);
  Body rtf;
  memset(&rtf, 0, sizeof rtf);
  if (rtfPath != NULL) {
    size_t rtfSize = 0;
    char* rtfText = ReadFile(rtfPath, &rtfSize);
    const int read = rtfText != NULL ? PrepareText(&rtf, rtfText, (gssize)rtfSize, room) : -1;
    free(rtfText);
    if (read != 0) {
      fprintf(stderr, "agent_standin: cannot read the RTF body %s\n", rtfPath);
      return 2;
    }
  }
  if (message != NULL) g_mime_message_foreach(message, FindBodies, &bodies);
  if (htmlOnly) bodies.plain.part = NULL;
  if (Prepare(&bodies.html, room) != 0 || Prepare(&bodies.plain, room) != 0) {
    fprintf(stderr, "agent_standin: a body could not be read\n");
    return 2;
  }

  start("agent stand-in", NULL);
  int32_t domainIndex = -1, disclaimerIndex = -1;
  CorvaneMailDetails* details = NULL;
  const int32_t result = add(noMime ? NULL : mime, noMime ? 0 : (uint32_t)mimeSize,
                             bodies.html.buffer, bodies.html.size, bodies.plain.buffer,
                             bodies.plain.size, rtf.buffer, rtf.size, &domainIndex,
                             &disclaimerIndex, &details);
  fprintf(stderr, "result 0x%08X domain %d disclaimer %d\n", (unsigned)result, domainIndex,
          disclaimerIndex);
  if (rtf.buffer != NULL) fprintf(stderr, "rtf %s\n", Changed(&rtf) ? "changed" : "unchanged");

  const int htmlBack = PutBack(&bodies.html);
  const int plainBack = PutBack(&bodies.plain);
  if (htmlBack < 0 || plainBack < 0) {
    fprintf(stderr, "agent_standin: a body could not be put back\n");
  }
  const int changed = htmlBack > 0 || plainBack > 0;
  char16_t path[1024], contentId[256];
  char narrowPath[1024], narrowId[256];
  for (int32_t n = 0; disclaimerIndex >= 0 && item(n, disclaimerIndex, path, 1024, contentId,
                                                   256) == 0; ++n) {
    Narrow(path, narrowPath, sizeof narrowPath);
    Narrow(contentId, narrowId, sizeof narrowId);
    fprintf(stderr, "image %s %s\n", narrowPath, narrowId);
  }
  for (int32_t n = 0; userItem(n, &details, path, 1024, contentId, 256) == 0; ++n) {
    Narrow(path, narrowPath, sizeof narrowPath);
    Narrow(contentId, narrowId, sizeof narrowId);
    fprintf(stderr, "directory image %s %s\n", narrowPath, narrowId);
  }
  freeDetails(&details);
  stop();

  GMimeStream* out = NULL;
  FILE* file = NULL;
  if (output != NULL) {
    file = fopen(output, "wb");
    if (file == NULL) {
      fprintf(stderr, "agent_standin: cannot write %s\n", output);
      return 2;
    }
    out = g_mime_stream_file_new(file);
  } else {
    out = g_mime_stream_pipe_new(1);
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(out), FALSE);
  }
  /* A message whose bodies did not change goes out as it came; a changed one with the line
   * ends it came with. */
  ssize_t written;
  if (!changed) {
    written = g_mime_stream_write(out, mime, mimeSize);
  } else {
    GMimeFormatOptions* format = g_mime_format_options_clone(NULL);
    if (memmem(mime, mimeSize, "\r\n", 2) != NULL) {
      g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    }
    written = g_mime_object_write_to_stream(GMIME_OBJECT(message), format, out);
    g_mime_format_options_free(format);
  }
  g_mime_stream_flush(out);
  g_object_unref(out);
  if (message != NULL) g_object_unref(message);
  FreeBody(&bodies.html);
  FreeBody(&bodies.plain);
  FreeBody(&rtf);
  free(mime);
  g_mime_shutdown();
  dlclose(handle);
  return written < 0 ? 2 : 0;
}
