// library_floor.cpp - the least a program built on the engine's libraries costs to start: it
// loads them, sets GMime up and ends. Built twice for the corvane-run bench: linked with GMime
// alone (what GMime and GLib cost on their own), and with every library libcorvane.so needs
// (GMime, ICU, SQLite, libuuid, the C++ library). Each library is called once, so that the
// program needs it however it is linked.
#include <gmime/gmime.h>

#include <string>

#ifdef DRELM_ENGINE_LIBRARIES
#include <sqlite3.h>
#include <unicode/uversion.h>
#include <uuid/uuid.h>
#endif

int main(int argc, char** argv) {
  g_mime_init();
#ifdef DRELM_ENGINE_LIBRARIES
  UVersionInfo icu{};
  u_getVersion(icu);
  uuid_t id{};
  const std::string name(argc > 0 ? argv[0] : "");
  return sqlite3_libversion_number() > 0 && icu[0] > 0 && uuid_is_null(id) && !name.empty() ? 0 : 1;
#else
  return argc > 0 && argv[0] != nullptr ? 0 : 1;
#endif
}
