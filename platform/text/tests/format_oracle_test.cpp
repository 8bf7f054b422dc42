// The numeric conversions checked against the C library's snprintf: the same format and value
// must give the same text, through both the type-safe and the va_list paths, narrow and wide.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::platform::text {
namespace {

// Oracle - glibc's text for one value; "I64" is spelled "ll" for it.
template <class T>
std::string Oracle(std::string format, T value) {
  for (size_t at; (at = format.find("I64")) != std::string::npos;) format.replace(at, 3, "ll");
  char buf[512];
  std::snprintf(buf, sizeof buf, format.c_str(), value);
  return buf;
}

// Through the va_list path of the engine.
std::string ViaVaList(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[512];
  const int n = FormatV(buf, sizeof buf, format, ap);
  va_end(ap);
  return n < 0 ? "<failed>" : std::string(buf, n);
}

std::u16string ViaVaListWide(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  char16_t buf[512];
  const int n = FormatV(buf, 512, format, ap);
  va_end(ap);
  return n < 0 ? u"<failed>" : std::u16string(buf, n);
}

// Check - all four paths against the oracle for one format and value.
template <class T>
void Check(const char* format, T value) {
  const std::string expected = Oracle(format, value);
  char narrow[512];
  const int n = Format(narrow, sizeof narrow, format, value);
  EXPECT_EQ(std::string(narrow, n < 0 ? 0 : n), expected) << format;
  EXPECT_EQ(n, static_cast<int>(expected.size())) << format;
  EXPECT_EQ(ViaVaList(format, value), expected) << format;
  const std::u16string wformat = W(format);
  char16_t wide[512];
  const int w = Format(wide, 512, wformat.c_str(), value);
  EXPECT_EQ(std::u16string(wide, w < 0 ? 0 : w), W(expected)) << format;
  EXPECT_EQ(ViaVaListWide(wformat.c_str(), value), W(expected)) << format;
}

TEST(FormatOracle, SignedIntegers) {
  const char* formats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%8.3d",
                           "%-8.3d|", "%+05d", "%.0d", "%x", "%X", "%#x", "%#X", "%o", "%#o",
                           "%08x", "%#08x", "%-#8x|", "%.0x", "%#.0o", "%u", "%hd", "%hx"};
  const int values[] = {0, 1, -1, 42, -42, 255, 65535, 70000, INT32_MAX, INT32_MIN};
  for (const char* f : formats) {
    for (int v : values) Check(f, v);
  }
}

TEST(FormatOracle, SixtyFourBitAndLong) {
  const char* formats[] = {"%I64d", "%lld", "%I64u", "%llu", "%I64x", "%llX", "%20I64d",
                           "%-20lld|", "%+I64d", "%#llo", "%.25lld"};
  const long long values[] = {0, -1, INT64_MAX, INT64_MIN, 1234567890123LL};
  for (const char* f : formats) {
    for (long long v : values) Check(f, v);
  }
  for (const char* f : {"%ld", "%lu", "%lx", "%12ld"}) {
    for (long v : {0L, -7L, 123456789012L}) Check(f, v);
  }
  // Types narrower than int are promoted first, as in a C call.
  for (const char* f : {"%d", "%x", "%u", "%hx", "%hhd", "%5hu"}) {
    for (short v : {short{-1}, short{300}, short{-32768}}) Check(f, v);
    for (signed char v : {static_cast<signed char>(-2), static_cast<signed char>(100)}) Check(f, v);
    for (unsigned short v : {static_cast<unsigned short>(65535), static_cast<unsigned short>(7)}) {
      Check(f, v);
    }
  }
  for (unsigned v : {0u, 1u, 4000000000u}) {
    for (const char* f : {"%u", "%x", "%10u", "%-10X|"}) Check(f, v);
  }
}

TEST(FormatOracle, Floating) {
  const char* formats[] = {"%f", "%.2f", "%10.3f", "%-10.1f|", "%+f", "%010.2f", "%e", "%E",
                           "%.3e", "%g", "%G", "%.10g", "%#g", "%#.0f", "% .1f"};
  const double values[] = {0.0, -0.0, 1.5, -2.25, 3.14159265358979, 1e100, -1e-10, 123456789.0,
                           0.000123};
  for (const char* f : formats) {
    for (double v : values) Check(f, v);
  }
}

}  // namespace
}  // namespace drelm::platform::text
