#pragma once
// The chat-completion client (OpenAI-compatible API, POST <base>/chat/completions).
//
// Every transfer runs on one process-wide I/O thread driving libcurl's multi
// interface, so a caller never holds a thread while the vendor thinks: the
// asynchronous calls hand their results to callbacks, which run on that I/O
// thread and must return quickly (hand blocking work to another thread).
//
// Policy shared by all calls: connect timeout 10 s; a plain call gives up an
// attempt after its total time, while a stream, however long, is ended only
// when it stays silent for the idle time (both with a failure); a failed
// attempt (no answer, or status 408, 409, 429 or 500 and above) is retried at
// most twice with growing pauses, never after a streamed chunk has been
// handed on; the access key is sent only as the bearer token and never
// appears in a failure text or a log line.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "domain/error.hpp"
#include "util/json.hpp"

namespace helper {

struct ChatOptions {
  std::string base_url;    // e.g. "https://host/v1/"; empty: every call fails
  std::string access_key;  // bearer token
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds total_timeout{120};  // one attempt of a plain call, connect to last byte; 0: none
  std::chrono::seconds stream_idle{60};     // a stream silent this long is ended
  int max_retries = 2;
  std::chrono::milliseconds retry_pause{300};  // doubled for each further retry
};

// The options of the configured vendor: base URL, access key, total time of a
// plain call, stream idle time.
ChatOptions ChatOptionsFrom(const config::Config& cfg);

// One call in flight. Cancel may be called from any thread, also after the
// call has finished; a cancelled call still reports once, with a failure.
class ChatCall {
 public:
  virtual ~ChatCall() = default;
  virtual void Cancel() = 0;
};

struct StreamHandlers {
  // Each chunk of the event stream ("data: {...}"), in order.
  std::function<void(util::SortedJson chunk)> on_chunk;
  // Once, after the last chunk: empty when the stream ended normally
  // ("data: [DONE]" or the vendor closing), else the failure.
  std::function<void(domain::Error err)> on_done;
};

class ChatClient {
 public:
  explicit ChatClient(ChatOptions opts);

  // A non-streamed completion; `done` gets the decoded reply or the failure.
  std::shared_ptr<ChatCall> CompleteAsync(const util::Json& request,
                                          std::function<void(domain::Result<util::SortedJson>)> done) const;
  // The same, waiting for the answer. Never call it from a callback of this client.
  domain::Result<util::SortedJson> Complete(const util::Json& request) const;
  // A streamed completion ("stream": true is the caller's part of the request).
  std::shared_ptr<ChatCall> Stream(const util::Json& request, StreamHandlers handlers) const;

  const ChatOptions& Options() const { return opts_; }

 private:
  ChatOptions opts_;
};

// Cancels every call in flight and every later one (each reports a failure);
// called once when the server stops.
void CancelAllChatCalls();

// A message whose content is one part of type "text".
util::Json TextMessage(const std::string& role, const std::string& text);
// The first choice's message content of a non-streamed reply; nullopt when the
// reply has no choice (a null content reads as empty text).
std::optional<std::string> FirstChoiceContent(const util::SortedJson& reply);

}  // namespace helper
