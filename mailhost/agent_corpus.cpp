// agent_corpus.cpp - see agent_corpus.h.
#include "mailhost/agent_corpus.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/mime/mime_message.h"
#include "engine/mime/part_text.h"

namespace drelm::mailhost {

namespace fs = std::filesystem;
namespace mime = engine::mime;

std::vector<AgentCorpusMessage> LoadAgentCorpus() {
  std::vector<AgentCorpusMessage> corpus;
  for (const auto& entry : fs::directory_iterator(kAgentCorpusFolder)) {
    const std::string name = entry.path().filename();
    if (name.rfind("msg_", 0) != 0 || entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    AgentCorpusMessage message;
    message.name = name;
    message.raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (auto parsed = mime::MimeMessage::Parse(message.raw)) {
      mime::WalkParts(parsed->Root(), [&](GMimeObject* part, GMimeMultipart*, size_t) {
        if (!GMIME_IS_PART(part) || g_mime_part_is_attachment(GMIME_PART(part))) return true;
        const std::string type = mime::MediaType(part);
        std::u16string* body = type == "text/html"    ? &message.html
                               : type == "text/plain" ? &message.plain
                                                      : nullptr;
        if (body != nullptr && body->empty()) {
          if (auto text = mime::ReadPartText(GMIME_PART(part))) *body = text->text;
        }
        return true;
      });
    }
    corpus.push_back(std::move(message));
  }
  return corpus;
}

}  // namespace drelm::mailhost
