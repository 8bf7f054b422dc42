// corvane_run.cpp - the file host: one body through the disclaimer insertion.
//
// Usage: corvane-run [--html] [FILE]
// Reads FILE (or, without one, an embedded sample reply) as a plain-text or HTML body, adds the
// embedded default disclaimer at its configured places and writes the result to standard
// output. Exit status 0 when a disclaimer was added, 1 when nothing was added, 2 on failure.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "engine/insert/body_insertion.h"
#include "engine/insert/reply_separator.h"
#include "platform/text/utf.h"

namespace insert = drelm::engine::insert;
namespace text = drelm::platform::text;

namespace {

constexpr char kSamplePlain[] =
    "Hello Anna,\r\n\r\nthe figures for May are attached.\r\n\r\nRegards,\r\nBen\r\n\r\n"
    "-----Original Message-----\r\nFrom: Anna\r\nSent: Monday\r\n\r\nCould you send the figures?\r\n";

constexpr char kSampleHtml[] =
    "<html><head><title>Re: figures</title></head><body><p>Hello Anna,</p>"
    "<p>the figures for May are attached.</p><p>Regards,<br>Ben</p>"
    "<div>-----Original Message-----<br>From: Anna</div><p>Could you send the figures?</p>"
    "</body></html>\r\n";

// AlwaysFirst - the embedded default configuration has one disclaimer for every message.
class AlwaysFirst : public insert::InsertCallouts {
 public:
  int32_t SelectDisclaimer(const insert::MailDetails&, insert::DisclaimerBodyType) override {
    return 0;
  }
};

// DefaultTables - one disclaimer with a top, a signature and a bottom text, placed in all three.
insert::DisclaimerTables DefaultTables() {
  insert::DisclaimerTables tables;
  insert::DisclaimerRecord plain;
  plain.name = u"Default";
  plain.top = u"[External mail - handle with care]\r\n\r\n";
  plain.signature = u"--\r\nBen Example | Example Ltd | +44 20 0000 0000\r\n\r\n";
  plain.bottom =
      u"This e-mail and any attachment are confidential. If you are not the intended "
      u"recipient, please tell the sender and delete it.\r\n";
  plain.positioning = 6;
  insert::DisclaimerRecord html = plain;
  html.top = u"<p><b>[External mail - handle with care]</b></p>";
  html.signature = u"<p>Ben Example | Example Ltd | +44 20 0000 0000</p>";
  html.bottom =
      u"<p style=\"font-size:small\">This e-mail and any attachment are confidential. If you "
      u"are not the intended recipient, please tell the sender and delete it.</p>";
  tables.plainText.push_back(plain);
  tables.html.push_back(html);
  return tables;
}

}  // namespace

int main(int argc, char** argv) {
  bool html = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--html") {
      html = true;
    } else if (arg == "-h" || arg == "--help") {
      std::puts("usage: corvane-run [--html] [FILE]");
      return 0;
    } else {
      path = argv[i];
    }
  }
  std::string body = html ? kSampleHtml : kSamplePlain;
  if (path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "corvane-run: cannot read '%s'\n", path);
      return 2;
    }
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  insert::InsertSettings settings;
  settings.replySeparators = insert::ParseReplySeparators(insert::kDefaultReplySeparators);
  const insert::DisclaimerTables tables = DefaultTables();
  AlwaysFirst callouts;
  const insert::InsertContext context{settings, tables, callouts, insert::NoOpSink()};
  std::u16string wide = text::AnsiToWide(body);
  const auto outcome = insert::CreateAndAddDisclaimer(
      wide, insert::MailDetails{}, html ? insert::DisclaimerBodyType::kHtml
                                        : insert::DisclaimerBodyType::kPlainText,
      context);
  if (outcome.result < 0) {
    std::fprintf(stderr, "corvane-run: the disclaimer could not be added; body unchanged\n");
    std::fwrite(body.data(), 1, body.size(), stdout);
    return 2;
  }
  const std::string out = text::Utf16ToUtf8(wide);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return outcome.result == insert::kDisclaimerAdded ? 0 : 1;
}
