// page_calls.h - the answers of a page's requests that run on the one UI thread.
//
// A page posts JSON objects; a request that runs a task on the UI thread answers with what the
// task replied, or with what became of the task: it opened a modal (the page learns the rest
// from the event stream), a modal was already open, it is still running, or the program is
// ending. The console and the editor answer alike; only their words differ.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/web/ui_dispatcher.h"
#include "platform/web/web_server.h"

namespace drelm::platform::web {

// JsonBody - the request's body as a JSON object; an empty object when it is not one.
[[nodiscard]] nlohmann::json JsonBody(const WebRequest& request);

// Guarded - run's reply; a request the program cannot understand (a field of the wrong type)
// gives {"error": ...} instead of ending the UI thread.
[[nodiscard]] nlohmann::json Guarded(const std::function<nlohmann::json()>& run);

// CallTexts - what the program says when a modal is open (busy) and when it is ending.
struct CallTexts {
  std::string_view busy;
  std::string_view closing;
};

// CallAnswer - the response to a task's result: its reply (409 when the reply holds "error"),
// {"modal": true}, 409 busy, 202 {"pending": true}, or 503 closing.
[[nodiscard]] WebResponse CallAnswer(CallResult result, const nlohmann::json& reply, const CallTexts& texts);

}  // namespace drelm::platform::web
