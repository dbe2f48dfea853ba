/*
 * Sends chat completion requests over HTTP and hands back either one parsed JSON reply or a stream
 * of parsed chunks. A caller's thread builds a Transfer and queues it; a single I/O thread owns
 * the curl multi handle, starts the transfer, retries it when that may help, and ends it exactly
 * once through Finish. User callbacks normally run on that I/O thread, so a slow one holds up the
 * other calls. Other threads touch only the command queue and the two stop flags, under the mutex.
 * The blocking call is the asynchronous one plus a future.
 */
#include "helper/openai.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace helper {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds what is kept of an error body, not what is received: OnData still reports the excess as
// consumed, so the transfer ends normally and its status decides the outcome.
constexpr std::size_t kMaxErrorBody = 64 * 1024;
constexpr std::size_t kMaxLine = 8 * 1024 * 1024;

// One call over all its attempts. The same easy handle is used again for each retry, so the URL,
// body and headers it points to must stay unchanged until the call is finished.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url, body;
  bool stream = false;
  int attempt = 0;
  int max_retries = 2;
  std::chrono::milliseconds pause{300};
  std::chrono::seconds idle{0};  // streams: silence this long ends the transfer
  // Set by Start and by each piece of data, so the time spent waiting for the first byte counts as
  // silence too.
  Clock::time_point last_data{};
  // Per attempt.
  long status = 0;
  std::string resp;  // the whole reply (plain) or an error body (stream)
  std::string line;  // stream: the unfinished line
  bool saw_done = false;
  std::string unreadable;  // stream: a data line that is not JSON
  // Over all attempts.
  bool delivered = false;  // a chunk has been handed on: no more retries
  bool finished = false;
  std::function<void(domain::Result<util::SortedJson>)> on_reply;
  StreamHandlers handlers;

  // The easy handle goes first because it still refers to the header list. By then it must have
  // left the multi handle, which OnComplete and DoCancel see to.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

// Takes error.message, or error itself when it is a string, and otherwise falls back to the first
// 500 bytes of the raw body, so a reply that is not JSON still leaves a trace in the error.
std::string VendorMessage(const std::string& body) {
  auto j = util::ParseSortedJson(body);
  if (j.is_object() && j.contains("error")) {
    const auto& e = j["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string()) return e["message"].get<std::string>();
    if (e.is_string()) return e.get<std::string>();
  }
  return body.size() > 500 ? body.substr(0, 500) : body;
}

bool RetryableStatus(long s) { return s == 408 || s == 409 || s == 429 || s >= 500; }

bool RetryableTransport(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// The curl write callback, run on the I/O thread inside curl_multi_perform. Returning fewer bytes
// than it was given makes curl fail the transfer with a write error; the stream branch uses that
// to stop early, and OnComplete tells the cases apart by saw_done and unreadable.
size_t OnData(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::size_t len = size * n;
  t->last_data = Clock::now();
  if (!t->status) curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
  bool ok = t->status >= 200 && t->status < 300;
  if (!t->stream || !ok) {
    if (ok)
      t->resp.append(p, len);
    else if (t->resp.size() < kMaxErrorBody)
      t->resp.append(p, std::min(len, kMaxErrorBody - t->resp.size()));
    return len;
  }
  // Network pieces do not follow line ends: "data: {\"a\"" may come first and ":1}\n" later. Only
  // text up to a newline is parsed, and the rest stays in the line for the next call.
  t->line.append(p, len);
  std::size_t pos;
  while ((pos = t->line.find('\n')) != std::string::npos) {
    std::string l = t->line.substr(0, pos);
    t->line.erase(0, pos + 1);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Blank separator lines and event stream fields other than data are skipped.
    if (l.rfind("data:", 0) != 0) continue;
    std::string_view payload(l);
    payload.remove_prefix(5);
    while (!payload.empty() && payload.front() == ' ') payload.remove_prefix(1);
    if (payload == "[DONE]") {
      t->saw_done = true;
      return 0;  // ends the transfer at once
    }
    auto j = util::ParseSortedJson(payload);
    if (j.is_discarded()) {
      t->unreadable = std::string(payload.substr(0, 200));
      return 0;
    }
    // Set before the handler runs: from here a retry would send the caller the beginning of the
    // reply a second time.
    t->delivered = true;
    if (t->handlers.on_chunk) t->handlers.on_chunk(std::move(j));
  }
  // Checked after the complete lines are taken out, so the limit applies to the unfinished one
  // alone and many short lines in one piece never reach it.
  if (t->line.size() > kMaxLine) {
    t->unreadable = "line too long";
    return 0;
  }
  return len;
}

// The process's one I/O thread for vendor calls.
class Engine {
 public:
  static Engine& Get() {
    static Engine e;
    return e;
  }

  void Add(std::shared_ptr<Transfer> t) { Push(std::move(t), false); }
  void Cancel(std::shared_ptr<Transfer> t) { Push(std::move(t), true); }

 private:
  struct Cmd {
    std::shared_ptr<Transfer> t;
    bool cancel;
  };

  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { Loop(); });
  }
  // The thread is joined before CancelAll, which reads active_ and waiting_ without a lock. The
  // multi handle is cleaned up last, once the easy handles have been removed from it.
  ~Engine() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    CancelAll();
    curl_multi_cleanup(multi_);
  }

  // Ends every call in flight or waiting for a retry with a failure, so that
  // no caller keeps waiting for a reply that will never come.
  void CancelAll() {
    // Gathered into a list of its own because DoCancel erases from active_ and waiting_ while it
    // works.
    std::vector<std::shared_ptr<Transfer>> all;
    for (auto& [e, t] : active_) all.push_back(t);
    for (auto& w : waiting_) all.push_back(w.second);
    {
      std::lock_guard lk(mu_);
      for (auto& c : cmds_)
        if (!c.cancel) all.push_back(c.t);
      cmds_.clear();
    }
    // Done after the lock is released: the callbacks may start or cancel other calls, which takes
    // mu_ again in Push.
    for (auto& t : all) DoCancel(t);
  }


 public:
  // Called when the server stops: the I/O thread cancels everything in flight.
  void Shutdown() {
    {
      std::lock_guard lk(mu_);
      shutdown_ = true;
    }
    curl_multi_wakeup(multi_);
  }

 private:

  // Works from any thread, including from inside a callback, since it only queues the command and
  // wakes the poll. A call's Add is queued before its handle reaches the caller, so a Cancel comes
  // after it.
  void Push(std::shared_ptr<Transfer> t, bool cancel) {
    {
      std::lock_guard lk(mu_);
      cmds_.push_back({std::move(t), cancel});
    }
    curl_multi_wakeup(multi_);
  }

  void Start(const std::shared_ptr<Transfer>& t) {
    // Clears what belongs to one attempt. The attempt count and delivered are left alone, as they
    // decide whether another retry is allowed.
    t->status = 0;
    t->resp.clear();
    t->line.clear();
    t->saw_done = false;
    t->unreadable.clear();
    t->last_data = Clock::now();
    if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
      Finish(t, domain::Error::New("could not start the request"));
      return;
    }
    // This reference keeps the transfer alive while curl holds a raw pointer to it as the write
    // data.
    active_[t->easy] = t;
  }

  // The one way a call ends; the finished flag makes later calls do nothing. Callbacks are moved
  // out first, so whatever they captured is released on return even if someone still holds the
  // transfer. A stream is given only the error, as its chunks have already been handed on.
  void Finish(const std::shared_ptr<Transfer>& t, domain::Result<util::SortedJson> r) {
    if (t->finished) return;
    t->finished = true;
    auto on_reply = std::move(t->on_reply);
    auto handlers = std::move(t->handlers);
    t->on_reply = nullptr;
    t->handlers = {};
    if (t->stream) {
      if (handlers.on_done) handlers.on_done(r.err);
    } else if (on_reply) {
      on_reply(std::move(r));
    }
  }

  void DoCancel(const std::shared_ptr<Transfer>& t) {
    if (t->finished) return;
    // Only a transfer in active_ is attached to the multi handle; one waiting for a retry is not.
    if (active_.erase(t->easy)) curl_multi_remove_handle(multi_, t->easy);
    std::erase_if(waiting_, [&](const auto& w) { return w.second == t; });
    Finish(t, domain::Error::New("request canceled"));
  }

  // Decides between success, retry and failure. The caller must hold its own reference to the
  // transfer, because the one in active_ is dropped here.
  void OnComplete(const std::shared_ptr<Transfer>& t, CURLcode code) {
    curl_multi_remove_handle(multi_, t->easy);
    active_.erase(t->easy);
    if (!t->status) curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    bool ok_status = t->status >= 200 && t->status < 300;
    if (t->stream) {
      // saw_done is tested before the code, since stopping at [DONE] shows up as a write error. A
      // stream that closes normally with a 2xx status also counts as complete without that marker.
      if (t->saw_done || (code == CURLE_OK && ok_status)) return Finish(t, util::SortedJson());
      if (!t->unreadable.empty()) return Finish(t, domain::Error::New("unreadable stream data: " + t->unreadable));
    }
    bool transport = code != CURLE_OK;
    bool retry = transport ? RetryableTransport(code) : RetryableStatus(t->status);
    if (retry && !t->delivered && t->attempt < t->max_retries) {
      // The pause doubles each time. With a pause of 300 ms and max_retries 2, attempt 0 is
      // followed by 300 ms, attempt 1 by 600 ms, and a failure of attempt 2 is final: three tries
      // in all.
      auto wait = t->pause * (1 << t->attempt);
      ++t->attempt;
      waiting_.emplace_back(Clock::now() + wait, t);
      return;
    }
    if (transport) {
      std::string text = curl_easy_strerror(code);
      if (code == CURLE_OPERATION_TIMEDOUT && t->stream) text = "the stream stayed silent too long";
      return Finish(t, domain::Error::New("Post \"" + t->url + "\": " + text));
    }
    if (!ok_status)
      return Finish(t, domain::Error::New("error, status code: " + std::to_string(t->status) +
                                          ", message: " + VendorMessage(t->resp)));
    auto j = util::ParseSortedJson(t->resp);
    if (j.is_discarded()) return Finish(t, domain::Error::New("the reply is not JSON"));
    Finish(t, std::move(j));
  }

  void Loop() {
    for (;;) {
      std::vector<Cmd> cmds;
      {
        std::lock_guard lk(mu_);
        if (stop_) return;
        cmds.swap(cmds_);
        if (shutdown_) {
          for (auto& c : cmds) c.cancel = true;  // nothing new starts after a stop
        }
      }
      // The flag is read again because Shutdown may have come since the batch was taken; every
      // command in the batch is therefore canceled, whatever its own flag says.
      if (shutdown_now()) {
        for (auto& c : cmds) DoCancel(c.t);
        cmds.clear();
        CancelAll();
      }
      for (auto& c : cmds) {
        if (c.cancel)
          DoCancel(c.t);
        else if (!c.t->finished)
          Start(c.t);
      }
      auto now = Clock::now();
      std::vector<std::shared_ptr<Transfer>> due;
      std::erase_if(waiting_, [&](const auto& w) {
        if (w.first > now) return false;
        due.push_back(w.second);
        return true;
      });
      for (auto& t : due) Start(t);

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        auto it = active_.find(m->easy_handle);
        if (it == active_.end()) continue;
        auto t = it->second;
        // The result is copied out before the call, as removing the easy handle makes the curl
        // message invalid.
        OnComplete(t, m->data.result);
      }
      // A stream that has sent nothing for its idle time is ended.
      std::vector<std::shared_ptr<Transfer>> silent;
      auto checked = Clock::now();
      for (const auto& [e, t] : active_)
        if (t->stream && t->idle.count() > 0 && checked - t->last_data >= t->idle) silent.push_back(t);
      // Goes through the ordinary completion path, so a silent stream is tried again if no chunk
      // was delivered and attempts remain.
      for (auto& t : silent) OnComplete(t, CURLE_OPERATION_TIMEDOUT);

      // Waits at most 500 ms so that silent streams are noticed soon after their idle time. A
      // retry due in 120 ms shortens the wait to 120, and an overdue one to 0; socket activity or
      // a wakeup ends it earlier.
      int timeout = 500;
      for (const auto& w : waiting_) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(w.first - Clock::now()).count();
        timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(ms, 0)));
      }
      curl_multi_poll(multi_, nullptr, 0, timeout, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  // Guards cmds_, stop_ and shutdown_. The active_ and waiting_ collections have no lock and
  // belong to the I/O thread until it is joined.
  std::mutex mu_;
  std::vector<Cmd> cmds_;
  bool stop_ = false;
  bool shutdown_ = false;
  // Takes mu_ itself, so it must not be called with the lock held.
  bool shutdown_now() {
    std::lock_guard lk(mu_);
    return shutdown_;
  }
  std::map<CURL*, std::shared_ptr<Transfer>> active_;
  std::vector<std::pair<Clock::time_point, std::shared_ptr<Transfer>>> waiting_;
};

// The caller's handle on a call. It holds a weak reference, so keeping it does not keep a finished
// transfer alive, and canceling after the end does nothing. Cancel returns at once; the failure is
// reported later through the callback.
class Call final : public ChatCall {
 public:
  explicit Call(std::weak_ptr<Transfer> t) : t_(std::move(t)) {}
  void Cancel() override {
    if (auto t = t_.lock()) Engine::Get().Cancel(std::move(t));
  }

 private:
  std::weak_ptr<Transfer> t_;
};

std::shared_ptr<Transfer> MakeTransfer(const ChatOptions& o, const util::Json& request, bool stream) {
  auto t = std::make_shared<Transfer>();
  t->stream = stream;
  std::string base = o.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();  // ".../v1/" and ".../v1" alike
  t->url = base + "/chat/completions";
  t->body = request.dump();
  t->max_retries = o.max_retries;
  t->pause = o.retry_pause;
  t->easy = curl_easy_init();
  t->headers = curl_slist_append(t->headers, "Content-Type: application/json");
  t->headers = curl_slist_append(t->headers, ("Authorization: Bearer " + o.access_key).c_str());
  if (stream) t->headers = curl_slist_append(t->headers, "Accept: text/event-stream");
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // curl does not copy this buffer, which is why the body lives in the transfer.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  // Keeps curl from using signals for timeouts, which would not work well in a process with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count() * 1000));
  // A plain attempt never takes longer than its total, so a vendor that stops
  // answering cannot hold a request (and its database work) for good. A
  // stream may run as long as the reply does; its idle time ends it.
  if (stream)
    t->idle = o.stream_idle;
  else if (o.total_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count() * 1000));
  return t;
}

}  // namespace

// A timeout of zero or less in the configuration leaves the default of ChatOptions in place.
ChatOptions ChatOptionsFrom(const config::Config& cfg) {
  ChatOptions o;
  o.base_url = cfg.OpenAI.BaseURL;
  o.access_key = cfg.OpenAI.AccessKey;
  if (cfg.OpenAI.TimeoutSeconds > 0) o.total_timeout = std::chrono::seconds(cfg.OpenAI.TimeoutSeconds);
  if (cfg.OpenAI.StreamIdleSeconds > 0) o.stream_idle = std::chrono::seconds(cfg.OpenAI.StreamIdleSeconds);
  return o;
}

ChatClient::ChatClient(ChatOptions opts) : opts_(std::move(opts)) {}

std::shared_ptr<ChatCall> ChatClient::CompleteAsync(const util::Json& request,
                                                    std::function<void(domain::Result<util::SortedJson>)> done) const {
  auto t = MakeTransfer(opts_, request, false);
  // Must be set before Add, after which the I/O thread may use the transfer at any moment.
  t->on_reply = std::move(done);
  auto call = std::make_shared<Call>(t);
  Engine::Get().Add(std::move(t));
  return call;
}

// Blocks until the I/O thread has finished the call, so it must not be called from a chat
// callback: that thread would wait for itself. The promise is shared because std::function needs a
// callable that can be copied.
domain::Result<util::SortedJson> ChatClient::Complete(const util::Json& request) const {
  auto p = std::make_shared<std::promise<domain::Result<util::SortedJson>>>();
  auto f = p->get_future();
  CompleteAsync(request, [p](domain::Result<util::SortedJson> r) { p->set_value(std::move(r)); });
  return f.get();
}

std::shared_ptr<ChatCall> ChatClient::Stream(const util::Json& request, StreamHandlers handlers) const {
  auto t = MakeTransfer(opts_, request, true);
  t->handlers = std::move(handlers);
  auto call = std::make_shared<Call>(t);
  Engine::Get().Add(std::move(t));
  return call;
}

// Lasts for the rest of the process: calls queued afterwards are also finished with "request
// canceled".
void CancelAllChatCalls() { Engine::Get().Shutdown(); }

util::Json TextMessage(const std::string& role, const std::string& text) {
  util::Json part = util::Json::object();
  part["type"] = "text";
  part["text"] = text;
  util::Json m = util::Json::object();
  m["role"] = role;
  m["content"] = util::Json::array({part});
  return m;
}

// Returns nothing when there is no choice at all, but an empty string when the first choice has no
// text content, so callers can tell a malformed reply from an empty one.
std::optional<std::string> FirstChoiceContent(const util::SortedJson& reply) {
  if (!reply.is_object() || !reply.contains("choices") || !reply["choices"].is_array() || reply["choices"].empty())
    return std::nullopt;
  const auto& c = reply["choices"][0];
  if (!c.is_object() || !c.contains("message") || !c["message"].is_object()) return std::string();
  const auto& m = c["message"];
  if (m.contains("content") && m["content"].is_string()) return m["content"].get<std::string>();
  return std::string();
}

}  // namespace helper
