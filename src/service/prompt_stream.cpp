/*
 * Relays one conversation with the model onto an event stream, running the tools it asks for on
 * the way. Callbacks of the client, the tools and the stream do no work themselves: they Post
 * tasks to a queue that is drained one at a time, which is why the frames and flags need no lock.
 * Each request is a Frame; when its reply finishes a set of tool calls, the frame is blocked, the
 * tools run in turn, and a child frame carries the results back to the model. When the child ends,
 * its on_end unblocks the parent, whose held events are then handled in order. The end of the
 * outermost frame ends the stream.
 */
#include "service/prompt_stream.hpp"

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "domain/prompt.hpp"
#include "repository/prompt.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {

std::string EventStart() { return "event: START\ndata: start sending the message\n\n"; }
std::string EventEnd() { return "event: END\ndata: \n\n"; }
// Base64 keeps line breaks in the text from cutting the data line of the event. The two swapped
// characters make it URL-safe: ">>>" encodes to "Pj4+" and is sent as "Pj4-".
std::string EventMsg(std::string_view text) {
  std::string b = util::Base64Encode(text);
  for (char& c : b) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return "event: MSG\ndata: " + b + "\n\n";
}

namespace {

// The model may keep calling tools; past this many nested follow-ups a
// finished tool call is no longer run and the stream ends as usual.
constexpr int kMaxFollowUps = 5;

// One tool call put together from its pieces; Fold replaces id and type but appends to name and
// arguments.
struct CallAcc {
  std::string id, type, name, arguments;
};

// One model reply folded from its chunks.
struct Reply {
  std::string id;  // the first chunk's id
  bool has_choice = false;
  std::string text, refusal;
  // The map is ordered, so RunTools runs the calls by rising index whatever order their pieces
  // came in.
  std::map<long long, CallAcc> calls;  // by index
};

// One streaming request to the model (`CallAi`), possibly paused while a tool
// call it asked for runs and its follow-up is relayed.
struct Frame {
  // 0 for the first request and one more for each follow-up; RunTools compares it with
  // kMaxFollowUps.
  int depth = 0;
  util::Json messages;
  std::shared_ptr<helper::ChatCall> call;
  Reply reply;
  // The kind of the latest chunk that had a choice. OnChunk acts on the kind being left, so a part
  // of the reply counts as finished when a chunk of another kind arrives.
  std::string state;  // "", "text", "refusal", "tool:<k>", "finished"
  bool blocked = false;
  bool ended = false;
  std::deque<std::function<void()>> pending;  // events that came while blocked
  // Run once by EndFrame: it ends the stream for the first frame and unblocks the parent for a
  // follow-up.
  std::function<void()> on_end;
};

// Null means the chunk has no usable choice. A choice without a delta object gives a shared empty
// object instead, which StateOf reads as "finished". The pointer otherwise points into the chunk
// and is valid only as long as it.
const util::SortedJson* Delta(const util::SortedJson& chunk) {
  if (!chunk.is_object() || !chunk.contains("choices")) return nullptr;
  const auto& ch = chunk["choices"];
  if (!ch.is_array() || ch.empty() || !ch[0].is_object()) return nullptr;
  static const util::SortedJson kEmpty = util::SortedJson::object();
  if (!ch[0].contains("delta") || !ch[0]["delta"].is_object()) return &kEmpty;
  return &ch[0]["delta"];
}

bool HasChoice(const util::SortedJson& chunk) {
  return chunk.is_object() && chunk.contains("choices") && chunk["choices"].is_array() && !chunk["choices"].empty();
}

const util::SortedJson* ToolPieces(const util::SortedJson& delta) {
  if (!delta.contains("tool_calls") || !delta["tool_calls"].is_array() || delta["tool_calls"].empty()) return nullptr;
  return &delta["tool_calls"];
}

std::string Str(const util::SortedJson& o, const char* key) {
  if (o.is_object() && o.contains(key) && o[key].is_string()) return o[key].get<std::string>();
  return "";
}

// A piece without an integer index belongs to call 0.
long long Index(const util::SortedJson& piece) {
  if (piece.is_object() && piece.contains("index") && piece["index"].is_number_integer())
    return piece["index"].get<long long>();
  return 0;
}

// Adds one delta to the reply. Arguments arrive in fragments that are not valid JSON on their own:
// {"a" followed by :1} gives {"a":1}, so they are joined here and parsed only when the tool runs.
void Fold(Reply& r, const util::SortedJson& d) {
  r.has_choice = true;
  r.text += Str(d, "content");
  r.refusal += Str(d, "refusal");
  if (const auto* pieces = ToolPieces(d)) {
    for (const auto& p : *pieces) {
      auto& c = r.calls[Index(p)];
      if (auto id = Str(p, "id"); !id.empty()) c.id = id;
      if (auto type = Str(p, "type"); !type.empty()) c.type = type;
      if (p.is_object() && p.contains("function") && p["function"].is_object()) {
        c.name += Str(p["function"], "name");
        c.arguments += Str(p["function"], "arguments");
      }
    }
  }
}

// The order of the tests decides for a delta with several fields. Content that is an empty string
// still counts as "text", since only null or a missing key is passed over; a delta with none of
// the fields gives "finished".
std::string StateOf(const util::SortedJson& d) {
  if (d.contains("content") && !d["content"].is_null()) return "text";
  if (d.contains("refusal") && !d["refusal"].is_null()) return "refusal";
  if (const auto* pieces = ToolPieces(d)) return "tool:" + std::to_string(Index((*pieces)[0]));
  return "finished";
}

bool IsTool(const std::string& state) { return state.rfind("tool:", 0) == 0; }

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(domain::Context ctx, std::shared_ptr<domain::ReplyStream> out, RelaySetup s)
      : ctx_(std::move(ctx)), out_(std::move(out)), s_(std::move(s)) {}

  void Start() {
    // The stream may keep this handler for its whole life, and the relay owns the stream; a strong
    // pointer here would let the two keep each other alive.
    std::weak_ptr<Relay> w = weak_from_this();
    out_->OnGone([w] {
      if (auto self = w.lock()) self->Post([self] { self->OnGone(); });
    });
    auto self = shared_from_this();
    Post([self] { self->StartFrame(0, self->s_.messages, [self] { self->out_->End(); }); });
  }

 private:
  // ---- Work in order: one task at a time, on the blocking-work pool ----
  void Post(std::function<void()> fn) {
    // Queues a task and starts a Drain if none is running. The lock is held while Run is called,
    // so Run must hand Drain to another thread: run in place, it would lock the same mutex again.
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
    if (running_) return;
    running_ = true;
    out_->Run([self = shared_from_this()] { self->Drain(); });
  }

  void Drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lk(mu_);
        if (queue_.empty()) {
          // Cleared under the same lock that saw the empty queue. Otherwise a Post in between
          // would see running_ still true, start no Drain, and leave its task lying there.
          running_ = false;
          return;
        }
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        // Runs without the lock, so a task may itself call Post; that task waits its turn behind
        // those already queued.
        fn();
      } catch (const std::exception& e) {
        Abort(e.what());
      } catch (...) {
        Abort("unknown failure");
      }
    }
  }

  // A failure no step expects: every request is stopped and the stream ends.
  void Abort(const std::string& what) {
    util::Error(ctx_, "[ID:B42NEAW12D]", what);
    aborted_ = true;
    for (auto& f : frames_) {
      // Marked by hand rather than through EndFrame, because on_end would unblock parents or end
      // the stream in the middle of the clean-up.
      f->ended = true;
      f->pending.clear();
      if (f->call) f->call->Cancel();
    }
    frames_.clear();
    if (tool_call_) tool_call_->Cancel();
    out_->Write(EventEnd());
    out_->End();
  }

  // The reader has left: running calls are cancelled, and the flag keeps StartFrame from sending a
  // request and RunTools from beginning a set of calls.
  void OnGone() {
    gone_ = true;
    for (auto& f : frames_)
      if (f->call) f->call->Cancel();
    if (tool_call_) tool_call_->Cancel();
  }

  util::Json Request(const util::Json& messages) const {
    util::Json body = util::Json::object();
    body["model"] = s_.model;
    body["messages"] = messages;
    body["seed"] = 0;
    // The key is left out when the location has no tools. Follow-ups send the same list, so the
    // model may ask for tools again.
    if (!s_.tool_list.empty()) body["tools"] = s_.tool_list;
    body["stream"] = true;
    return body;
  }

  void StartFrame(int depth, util::Json messages, std::function<void()> on_end) {
    if (aborted_) return;
    auto f = std::make_shared<Frame>();
    f->depth = depth;
    f->messages = std::move(messages);
    f->on_end = std::move(on_end);
    // Ending the frame at once still runs its on_end, so the waiting parents unwind and the stream
    // gets closed.
    if (gone_) return EndFrame(f);
    frames_.push_back(f);
    auto self = shared_from_this();
    helper::StreamHandlers h;
    h.on_chunk = [self, f](util::SortedJson chunk) {
      // The handlers only queue the event. StartFrame is itself a queued task, so f->call is set
      // before the first chunk is looked at, however early it comes.
      self->Post([self, f, chunk = std::move(chunk)] { self->Event(f, [self, f, chunk] { self->OnChunk(f, chunk); }); });
    };
    h.on_done = [self, f](domain::Error err) {
      self->Post([self, f, err] { self->Event(f, [self, f, err] { self->OnDone(f, err); }); });
    };
    f->call = s_.client->Stream(Request(f->messages), std::move(h));
  }

  // Events of an ended frame are dropped, and those of a blocked one are kept in order until
  // Unblock.
  void Event(const std::shared_ptr<Frame>& f, std::function<void()> fn) {
    if (f->ended || aborted_) return;
    if (f->blocked) return f->pending.push_back(std::move(fn));
    fn();
  }

  // Folds the chunk first, then looks for a change of state, then relays the text. With the states
  // tool:0, tool:0, tool:1, finished, nothing runs at the step from tool:0 to tool:1; both calls
  // run at "finished", when their arguments are complete.
  void OnChunk(const std::shared_ptr<Frame>& f, const util::SortedJson& chunk) {
    Reply& r = f->reply;
    if (r.id.empty()) r.id = Str(chunk, "id");
    const util::SortedJson* d = Delta(chunk);
    bool has_choice = HasChoice(chunk) && d;
    // Chunks of another reply are relayed but not folded in.
    if (has_choice && Str(chunk, "id") == r.id) Fold(r, *d);

    std::string finished;
    if (has_choice) {
      std::string st = StateOf(*d);
      // The first chunk leaves the empty state, so finished stays empty and nothing is stored or
      // run for it.
      if (st != f->state) {
        finished = f->state;
        f->state = st;
      }
    }
    bool run_tools = false;
    if (!finished.empty() && r.has_choice) {
      if (finished == "text") {
        StoreReply(r.text);
      } else if (finished == "refusal") {
        util::WriteStderr("Refusal stream finished: " + r.refusal + "\n");
      } else if (IsTool(finished) && !IsTool(f->state) && !r.calls.empty()) {
        // Every call of the reply is complete once the reply leaves its calls.
        run_tools = true;
      }
    }
    // A chunk with a choice and no tool pieces yields an event even when its text is empty.
    bool msg = has_choice && !ToolPieces(*d);
    std::string text = msg ? Str(*d, "content") : "";
    if (run_tools) {
      // The order matters: RunTools may call Unblock before it returns, so the flag and this
      // chunk's own text must be in place first. Held back like this, the text comes after the
      // follow-up's output.
      f->blocked = true;
      if (msg) f->pending.push_back([self = shared_from_this(), text] { self->out_->Write(EventMsg(text)); });
      RunTools(f);
      return;
    }
    if (msg) out_->Write(EventMsg(text));
  }

  void OnDone(const std::shared_ptr<Frame>& f, const domain::Error& err) {
    // Written for each request that completes, so a reply with one tool round carries two END
    // events: the follow-up's, then the parent's once it is unblocked.
    out_->Write(EventEnd());
    // An error after the reader has left is expected from the cancelled call and is not logged.
    if (err && !gone_) util::Error(ctx_, "[ID:B42NEAW12D]", err.Text());
    EndFrame(f);
  }

  void EndFrame(const std::shared_ptr<Frame>& f) {
    if (f->ended) return;
    f->ended = true;
    f->pending.clear();
    if (f->call) f->call->Cancel();  // nothing after a finished call
    std::erase(frames_, f);
    // Taken out of the frame before it runs: on_end holds the relay and perhaps the parent frame,
    // and those references should not outlive this step.
    auto next = std::move(f->on_end);
    f->on_end = nullptr;
    if (next) next();
  }

  void Unblock(const std::shared_ptr<Frame>& f) {
    f->blocked = false;
    // The conditions are read again after each event, because a held chunk may block the frame
    // anew or end it; what remains then waits for the next Unblock.
    while (!f->blocked && !f->ended && !aborted_ && !f->pending.empty()) {
      auto fn = std::move(f->pending.front());
      f->pending.pop_front();
      fn();
    }
  }

  // The side written here is the one SendStream maps back to the assistant role when the session's
  // next reply is built.
  void StoreReply(const std::string& text) {
    domain::Prompt p;
    p.id = util::NewULID();
    p.session_id = s_.session_id;
    p.side = "assistance";
    p.content = text;
    p.created_at = util::Now();
    (void)s_.repo.PromptRepository->Save(ctx_, p);  // a lost row does not stop the reply
  }

  // ---- Tool calls ----
  void RunTools(const std::shared_ptr<Frame>& f) {
    if (gone_) return Unblock(f);
    // Frames of depth 0 to 4 may run tools, which start frames of depth 1 to 5. Calls asked for at
    // depth 5 are skipped and the held events are relayed.
    if (f->depth >= kMaxFollowUps) {
      util::Warn(ctx_, "tool call not run: too many follow-ups in one reply stream");
      return Unblock(f);
    }
    std::vector<CallAcc> calls;
    for (auto& [k, c] : f->reply.calls) calls.push_back(c);
    RunToolAt(f, std::move(calls), 0, {});
  }

  // Runs the calls one after the other, each started by the result of the one before, so
  // results[i] belongs to calls[i] when FollowUp pairs them.
  void RunToolAt(const std::shared_ptr<Frame>& f, std::vector<CallAcc> calls, std::size_t k,
                 std::vector<std::string> results) {
    if (k == calls.size()) return FollowUp(f, calls, results);
    auto self = shared_from_this();
    auto post = [self](std::function<void()> fn) { self->Post(std::move(fn)); };
    const CallAcc& c = calls[k];
    tool_call_ = s_.tools->Run(
        ctx_, c.name, c.arguments, s_.offered, post,
        [self, f, calls, k, results](domain::Result<std::string> r) mutable {
          // Run may report its result before it returns. Posting puts the reset below after the
          // assignment of tool_call_; done in place, the assignment would come last and could
          // leave a finished call there.
          self->Post([self, f, calls = std::move(calls), k, results = std::move(results), r = std::move(r)]() mutable {
            self->tool_call_.reset();
            if (f->ended || self->aborted_) return;
            if (!r.ok()) {
              // The request that asked for the tool ends here, without END.
              util::Error(self->ctx_, "[ID:JV98SXK70Y]", r.err.Text());
              return self->EndFrame(f);
            }
            results.push_back(std::move(r.value));
            self->RunToolAt(f, std::move(calls), k + 1, std::move(results));
          });
        });
  }

  // Sends the history again with the tool round added: one assistant message that lists the calls,
  // then one tool message per call, tied to it by tool_call_id. Two calls add three messages.
  void FollowUp(const std::shared_ptr<Frame>& f, const std::vector<CallAcc>& calls,
                const std::vector<std::string>& results) {
    util::Json messages = f->messages;
    util::Json assistant = util::Json::object();
    assistant["role"] = "assistant";
    if (!f->reply.text.empty()) assistant["content"] = f->reply.text;
    util::Json list = util::Json::array();
    for (const auto& c : calls) {
      util::Json fn = util::Json::object();
      fn["name"] = c.name;
      fn["arguments"] = c.arguments;
      util::Json call = util::Json::object();
      call["id"] = c.id;
      call["type"] = "function";
      call["function"] = fn;
      list.push_back(call);
    }
    assistant["tool_calls"] = list;
    messages.push_back(assistant);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      util::Json m = helper::TextMessage("tool", results[i]);
      m["tool_call_id"] = calls[i].id;
      messages.push_back(m);
    }
    auto self = shared_from_this();
    // The parent stays blocked until the child frame ends, which keeps the parent's remaining
    // events behind the follow-up's.
    StartFrame(f->depth + 1, std::move(messages), [self, f] { self->Unblock(f); });
  }

  domain::Context ctx_;
  std::shared_ptr<domain::ReplyStream> out_;
  RelaySetup s_;

  // Guards queue_ and running_, the two members that Post touches from other threads.
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;

  // Touched only by the queued work.
  std::vector<std::shared_ptr<Frame>> frames_;
  // The tool's model call in progress, kept so that it can be cancelled; null for tools that
  // finish inside Run.
  std::shared_ptr<helper::ChatCall> tool_call_;
  bool gone_ = false;
  bool aborted_ = false;
};

}  // namespace

void StartRelay(const domain::Context& ctx, std::shared_ptr<domain::ReplyStream> out, RelaySetup setup) {
  // The relay must be owned by a shared_ptr because Start takes shared and weak pointers to
  // itself. This one is dropped at once; the queued tasks and handlers hold the relay from then
  // on.
  std::make_shared<Relay>(ctx, std::move(out), std::move(setup))->Start();
}

}  // namespace service
