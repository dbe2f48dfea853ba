#pragma once
// The AI assistant: conversations kept in "prompts", the model's replies
// streamed as server-sent events, and the tools the model may call.
#include <memory>
#include <string>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/reply_stream.hpp"
#include "dto/prompt.hpp"

namespace service {

class PromptService {
 public:
  virtual ~PromptService() = default;
  // Stores the caller's message (and, for a new conversation, the hidden
  // system instruction) and answers the session at once.
  virtual domain::Result<dto::PromptResponse> Send(const domain::Context& ctx, const dto::PromptRequest& req) = 0;
  // Whether the caller may open the session's reply stream: one of its rows is theirs.
  virtual domain::Error CanStream(const domain::Context& ctx, const std::string& session_id) = 0;
  // Streams the model's reply to the session's history onto `out` and ends
  // it; returns once the first request is under way (the rest is driven by
  // the vendor's data, never holding a thread while waiting for it).
  virtual void SendStream(const domain::Context& ctx, std::shared_ptr<domain::ReplyStream> out,
                          const std::string& session_id, const std::string& location) = 0;
};

std::shared_ptr<PromptService> NewPrompt(const container::Repository& repo, const config::Config& cfg);

}  // namespace service
