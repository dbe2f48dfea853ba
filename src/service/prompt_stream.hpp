#pragma once
// The relay of one reply stream: the model's chunks become MSG events, a
// finished text is stored, a finished tool call runs and the model's
// follow-up is relayed on the same stream.
#include <memory>
#include <set>
#include <string>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/reply_stream.hpp"
#include "helper/openai.hpp"
#include "service/prompt_tool.hpp"
#include "util/json.hpp"

namespace service {

struct RelaySetup {
  container::Repository repo;
  std::shared_ptr<helper::ChatClient> client;
  std::shared_ptr<const PromptTools> tools;
  std::string model;
  std::string session_id;
  util::Json messages;          // the history
  util::Json tool_list;         // the location's tools as the request lists them
  std::set<std::string> offered;  // their names
};

// Sends the first request; the relay keeps itself alive until the stream ends.
void StartRelay(const domain::Context& ctx, std::shared_ptr<domain::ReplyStream> out, RelaySetup setup);

// The event bytes.
std::string EventStart();
std::string EventMsg(std::string_view text);  // text in URL-safe base64 with padding
std::string EventEnd();

}  // namespace service
