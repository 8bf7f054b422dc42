// page_calls.cpp - request bodies and task answers.
#include "platform/web/page_calls.h"

namespace drelm::platform::web {

using nlohmann::json;

json JsonBody(const WebRequest& request) {
  try {
    json body = json::parse(request.body);
    return body.is_object() ? body : json::object();
  } catch (const json::exception&) {
    return json::object();
  }
}

json Guarded(const std::function<json()>& run) {
  try {
    return run();
  } catch (const std::exception&) {
    return json{{"error", "The request was not understood."}};
  }
}

WebResponse CallAnswer(CallResult result, const json& reply, const CallTexts& texts) {
  switch (result) {
    case CallResult::kDone:
      if (reply.contains("error") && reply["error"].is_string())
        return WebResponse::Error(409, reply["error"].get<std::string>());
      return WebResponse::Json(reply.dump());
    case CallResult::kModal:
      return WebResponse::Json(json{{"modal", true}}.dump());
    case CallResult::kBusy:
      return WebResponse::Error(409, texts.busy);
    case CallResult::kTimedOut: {
      WebResponse response = WebResponse::Json(json{{"pending", true}}.dump());
      response.status = 202;
      return response;
    }
    case CallResult::kStopped:
      break;
  }
  return WebResponse::Error(503, texts.closing);
}

}  // namespace drelm::platform::web
