// The chat-completion client against the fake vendor: plain completions with
// their retry rules, streams, cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "helper/openai.hpp"
#include "fakes/fake_vendor.hpp"

namespace unit_openai {

namespace {

using nlohmann::json;

// Builds a client on short timings: a failed attempt waits 20 ms before its retry and a silent
// stream is given up after 1 s, which keeps the retry and stall cases quick. The slash added to
// the base address must not double in the request path; the path check after the case loop would
// show it.
helper::ChatClient Client(const qvtest::FakeVendor& v) {
  helper::ChatOptions o;
  o.base_url = v.BaseUrl() + "/";  // as the deployments write it
  o.access_key = "sk-unit";
  o.retry_pause = std::chrono::milliseconds(20);
  o.stream_idle = std::chrono::seconds(1);
  return helper::ChatClient(o);
}

// Each call builds a new object, so a test can add "stream" to its own without changing the
// others.
util::Json Request() {
  util::Json r = util::Json::object();
  r["model"] = "m";
  r["messages"] = util::Json::array({helper::TextMessage("user", "hi")});
  return r;
}

TEST(ChatClient, CompleteAndItsRetries) {
  qvtest::FakeVendor v;
  auto c = Client(v);
  struct Case {
    json steps;
    // Requests the vendor must have received, the first attempt included: 500 and then a good
    // answer is 2; 429, 503 and 500 use up all 3 attempts; 401 is not retried and stops at 1.
    std::size_t calls;
    bool ok;
    const char* content;  // nullptr: no choice
  } cases[] = {
      {json::array({{{"json", {{"penjelasan", "baik"}}}}}), 1, true, R"({"penjelasan": "baik"})"},
      {json::array({{{"content", "```json\n{}\n```"}}}), 1, true, "```json\n{}\n```"},
      {json::array({{{"no_choices", true}}}), 1, true, nullptr},
      {json::array({{{"status", 500}}, {{"content", "ok"}}}), 2, true, "ok"},
      {json::array({{{"status", 429}}, {{"status", 503}}, {{"status", 500}}}), 3, false, nullptr},
      {json::array({{{"status", 401}, {"body", {{"error", {{"message", "bad key"}}}}}}}), 1, false, nullptr},
      {json::array({{{"content", "late"}, {"delay_ms", 300}}}), 1, true, "late"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.steps.dump());
    // Empties the request record, so the count below belongs to this case alone.
    v.Reset();
    v.Play(k.steps);
    auto r = c.Complete(Request());
    EXPECT_EQ(v.Requests().size(), k.calls);
    ASSERT_EQ(r.ok(), k.ok) << r.err.Text();
    if (!k.ok) {
      // Error text may end up in a log, so it must not carry the access key.
      EXPECT_EQ(r.err.Text().find("sk-unit"), std::string::npos);
      continue;
    }
    auto content = helper::FirstChoiceContent(r.value);
    if (!k.content) {
      EXPECT_FALSE(content.has_value());
    } else {
      ASSERT_TRUE(content.has_value());
      EXPECT_EQ(*content, k.content);
    }
  }
  // Nothing resets the vendor after the loop, so this is the single request of the last case.
  auto req = v.Requests()[0];
  EXPECT_EQ(req["path"], "/v1/chat/completions");
  EXPECT_EQ(req["headers"]["authorization"], "Bearer sk-unit");
  EXPECT_EQ(req["body"]["messages"][0]["content"][0]["type"], "text");
}

TEST(ChatClient, UnreachableVendorFails) {
  helper::ChatOptions o;
  o.base_url = "http://127.0.0.1:1/v1";
  o.retry_pause = std::chrono::milliseconds(10);
  auto r = helper::ChatClient(o).Complete(Request());
  EXPECT_FALSE(r.ok());
  helper::ChatOptions none;  // the AI switched off: no base address
  EXPECT_FALSE(helper::ChatClient(none).Complete(Request()).ok());
}

TEST(ChatClient, StreamChunksIdleAndCancel) {
  qvtest::FakeVendor v;
  auto c = Client(v);
  // Starts a stream and returns its chunks with a future for its final error. Both handlers hold
  // their targets through shared pointers, since they may still run after this lambda has
  // returned. Without keep the call handle is dropped here, and the stream must still run to its
  // end.
  auto run = [&](std::shared_ptr<helper::ChatCall>* keep) {
    auto chunks = std::make_shared<std::vector<json>>();
    auto done = std::make_shared<std::promise<domain::Error>>();
    auto f = done->get_future();
    helper::StreamHandlers h;
    h.on_chunk = [chunks](util::SortedJson j) { chunks->push_back(j); };
    // A second on_done would make set_value throw, so the promise also holds the stream to a
    // single report.
    h.on_done = [done](domain::Error e) { done->set_value(e); };
    auto req = Request();
    req["stream"] = true;
    auto call = c.Stream(req, h);
    if (keep) *keep = call;
    return std::make_pair(chunks, std::move(f));
  };
  v.Play(json::array({{{"text", {"a", "b"}}}}));
  auto [chunks, f] = run(nullptr);
  EXPECT_FALSE(f.get());
  EXPECT_EQ(chunks->size(), 4u);

  // Silent after one chunk: ended after the idle time, without a retry.
  v.Reset();
  v.Play(json::array({{{"text", {"a"}}, {"stall_after", 1}}}));
  auto [chunks2, f2] = run(nullptr);
  EXPECT_TRUE(f2.get());
  EXPECT_EQ(chunks2->size(), 1u);
  EXPECT_EQ(v.Requests().size(), 1u);
  // The fake notices that hang-up a moment later; let it land before the reset.
  v.WaitEvents(1, 10);

  // Cancelled while waiting: reported once, and the vendor sees the client go.
  v.Reset();
  v.Play(json::array({{{"stall", true}}}));
  std::shared_ptr<helper::ChatCall> call;
  auto [chunks3, f3] = run(&call);
  // Without this wait Cancel could come before the request reached the vendor, and there would be
  // no hang-up to see.
  v.WaitRequests(1);
  call->Cancel();
  EXPECT_EQ(f3.get().Text(), "request canceled");
  EXPECT_EQ(v.WaitEvents(1, 10).size(), 1u);
}

TEST(ChatClient, APlainAttemptEndsAtItsTotalTimeAStreamDoesNot) {
  qvtest::FakeVendor v;
  helper::ChatOptions o;
  o.base_url = v.BaseUrl();
  o.retry_pause = std::chrono::milliseconds(20);
  o.total_timeout = std::chrono::seconds(1);
  v.Play(json::array({{{"stall", true}}, {{"stall", true}}, {{"stall", true}}}));
  const auto start = std::chrono::steady_clock::now();
  auto r = helper::ChatClient(o).Complete(Request());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err.Text().find("Timeout"), std::string::npos) << r.err.Text();
  // Three attempts of 1 s and two short pauses come to a little over 3 s; the wide bound only
  // catches a call that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(v.Requests().size(), 3u);  // the first attempt and two retries

  // A stream that goes on longer than the total (five pauses of 400 ms) ends
  // as the vendor ends it, with every chunk.
  v.Reset();
  v.Play(json::array({{{"text", {"a", "b", "c"}}, {"piece_delay_ms", 400}}}));
  auto done = std::make_shared<std::promise<domain::Error>>();
  auto chunks = std::make_shared<std::size_t>(0);
  helper::StreamHandlers h;
  h.on_chunk = [chunks](util::SortedJson) { ++*chunks; };
  h.on_done = [done](domain::Error e) { done->set_value(e); };
  auto req = Request();
  req["stream"] = true;
  // The temporary client is destroyed at the end of this statement, so the running stream must not
  // depend on it.
  auto call = helper::ChatClient(o).Stream(req, h);
  auto err = done->get_future().get();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(*chunks, 5u);
  EXPECT_EQ(v.Requests().size(), 1u);
}

}  // namespace

}  // namespace unit_openai
