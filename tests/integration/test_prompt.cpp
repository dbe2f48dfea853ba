// The AI assistant over HTTP against the real binary, with the fake
// chat-completion vendor: conversations, the reply stream as an EventSource
// reads it, stored-query tools, the question generator and the stream's guards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/ai_server.hpp"
#include "support/event_stream.hpp"
#include "support/harness.hpp"
#include "util/cipher.hpp"

namespace integration_prompt {

namespace {

using nlohmann::json;
using qvtest::SseEvent;

const std::string kFieldKey = "0123456789abcdef0123456789abcdef";

class Prompt : public qvtest::AiServerTest {
 protected:
  Settings Own() const override {
    return {{"OPEN_AI_ACCESS_KEY", "sk-test-secret"}, {"OPEN_AI_STREAM_IDLE_SECOND", "2"},
            {"DB_SECURE_ENCRYPT_KEY", kFieldKey}};
  }

  std::string StreamTarget(const std::string& session, const std::string& location = "0001") const {
    return "/api/v1/prompt-receive?sessionId=" + session + "&locationId=" + location + "&token=" + admin.token;
  }

  // Sends a message and gives the answered session id.
  std::string Send(const json& body, const qvtest::Admin* who = nullptr) const {
    auto r = server->Request("POST", "/api/v1/prompt", body.dump(), (who ? *who : admin).Auth());
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = qvtest::Body(r);
    return j["data"]["session_id"].is_string() ? j["data"]["session_id"].get<std::string>() : "";
  }

  std::unique_ptr<qvtest::EventStream> Open(const std::string& session, const std::string& location = "0001") const {
    return std::make_unique<qvtest::EventStream>(server->Port(), StreamTarget(session, location));
  }

  // Every event of a stream: type and, for MSG, the decoded text.
  static std::vector<std::string> Read(qvtest::EventStream& es) {
    std::vector<std::string> out;
    for (const auto& e : es.Rest())
      out.push_back(e.event == "MSG" ? "MSG:" + qvtest::DecodeBase64Url(e.data) : e.event + ":" + e.data);
    return out;
  }

  void AddTool(const std::string& id, const std::string& location, const std::string& name,
               const std::string& parameters, const std::string& required, const std::string& script) const {
    Sql("INSERT INTO tools (id, location, type, name, description, parameters, required, script) VALUES ('" + id +
        "', '" + location + "', 'function', '" + name + "', NULL, " + parameters + ", " + required + ", " + script +
        ")");
  }
};

const std::vector<std::string> kStart = {"START:start sending the message"};

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(Prompt, ConversationAcrossTwoMessages) {
  Sql("INSERT INTO tools (id, location, type, name, parameters) VALUES ('kb', 'any', 'info', 'knowledge_base', "
      "'Kamu asisten ujian.')");
  std::string session = Send({{"location_id", "0001"}, {"message", "Halo"}});
  ASSERT_EQ(session.size(), 26u);
  EXPECT_EQ(Sql("SELECT string_agg(side || '|' || hide || '|' || location_id || '|' || coalesce(secondary_id, 'NULL') "
                "|| '|' || content, ';' ORDER BY id) FROM prompts WHERE session_id = '" + session + "'"),
            "system|true|0001|NULL|Kamu asisten ujian.;user|false||" "|Halo");

  // Text whose base64 form holds "+" and "/" travels URL-safe.
  vendor->Play(json::array({{{"text", {"Hal", "o ~~~?>"}}}}));
  auto es = Open(session);
  EXPECT_EQ(es->Status(), 200);
  EXPECT_EQ(es->Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(es->Header("Cache-Control"), "no-cache");
  std::vector<SseEvent> raw;
  while (auto e = es->Next()) raw.push_back(*e);
  ASSERT_EQ(raw.size(), 6u);
  EXPECT_EQ(raw[3].data, "byB-fn4_Pg==");
  EXPECT_EQ(raw[5].event, "END");
  EXPECT_EQ(raw[5].data, "");
  EXPECT_EQ(qvtest::DecodeBase64Url(raw[2].data), "Hal");

  auto req = vendor->WaitRequests(1)[0];
  EXPECT_EQ(req["path"], "/v1/chat/completions");
  EXPECT_EQ(req["headers"]["authorization"], "Bearer sk-test-secret");
  EXPECT_EQ(req["body"]["model"], "gpt-4o-mini");
  EXPECT_EQ(req["body"]["seed"], 0);
  EXPECT_EQ(req["body"]["stream"], true);
  EXPECT_FALSE(req["body"].contains("tools"));  // the location offers none
  EXPECT_EQ(req["body"]["messages"],
            json::parse(R"([{"role":"system","content":[{"type":"text","text":"Kamu asisten ujian."}]},
                            {"role":"user","content":[{"type":"text","text":"Halo"}]}])"));

  // The second message joins the same session and its history.
  EXPECT_EQ(Send({{"session_id", session}, {"message", "Lagi"}, {"location_id2", "x"}}), session);
  vendor->Play(json::array({{{"text", {"Oke"}}}}));
  auto es2 = Open(session);
  EXPECT_EQ(Read(*es2), Join({kStart, {"MSG:", "MSG:Oke", "MSG:", "END:"}}));
  auto msgs = vendor->WaitRequests(2)[1]["body"]["messages"];
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[2], json::parse(R"({"role":"assistant","content":[{"type":"text","text":"Halo ~~~?>"}]})"));
  EXPECT_EQ(msgs[3]["content"][0]["text"], "Lagi");
  EXPECT_EQ(Sql("SELECT string_agg(side || '|' || coalesce(secondary_id, 'NULL') || '|' || user_id || '|' || content, "
                "';' ORDER BY id) FROM prompts WHERE session_id = '" + session + "' AND side <> 'system'"),
            "user||" + admin.id + "|Halo;assistance|NULL||Halo ~~~?>;user|x|" + admin.id + "|Lagi;assistance|NULL||Oke");
  // The access key is never logged.
  EXPECT_EQ(server->Stderr().find("sk-test-secret"), std::string::npos);
}

TEST_F(Prompt, StoredQueryToolWithAQuoteAndFollowUp) {
  Sql("CREATE TABLE hari (id integer, nama text, libur boolean)");
  Sql("INSERT INTO hari VALUES (1, 'Jum''at', false), (2, 'Sabtu', true)");
  // The row's texts are kept enciphered (the description in the clear is read as stored).
  auto enc = [](const std::string& t) { return "'" + util::EncryptDB(kFieldKey, t).value + "'"; };
  AddTool("t1", "0001", "cari_hari", enc(R"({"nama":{"type":"string"}})"), enc(R"(["nama"])"),
          enc("SELECT id, nama, libur FROM hari WHERE nama = '{{.nama}}' OR '{{.nama}}' = 'semua' ORDER BY id"));
  Sql("UPDATE tools SET description = 'Cari hari' WHERE id = 't1'");
  std::string session = Send({{"location_id", "0001"}, {"message", "hari apa?"}});
  vendor->Play(json::array({
      {{"tool_calls", {{{"id", "call_1"}, {"name", "cari_hari"}, {"arguments", R"({"nama":"Jum'at"})"}, {"pieces", 3}}}}},
      {{"text", {"Hari ", "Jum'at"}}},
  }));
  auto es = Open(session);
  EXPECT_EQ(Read(*es), Join({kStart, {"MSG:", "MSG:Hari ", "MSG:Jum'at", "MSG:", "END:"}, {"MSG:", "END:"}}));

  auto reqs = vendor->WaitRequests(2);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["body"]["tools"], json::parse(R"([{"type":"function","function":{"name":"cari_hari",
      "description":"Cari hari","parameters":{"type":"object","properties":{"nama":{"type":"string"}},"required":["nama"],
      "additionalProperties":false},"strict":true}}])"));
  auto msgs = reqs[1]["body"]["messages"];
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[2], json::parse(R"({"role":"assistant","tool_calls":[{"id":"call_1","type":"function",
      "function":{"name":"cari_hari","arguments":"{\"nama\":\"Jum'at\"}"}}]})"));
  EXPECT_EQ(msgs[3]["role"], "tool");
  EXPECT_EQ(msgs[3]["tool_call_id"], "call_1");
  EXPECT_EQ(json::parse(msgs[3]["content"][0]["text"].get<std::string>()),
            json::parse(R"([{"id":1,"libur":false,"nama":"Jum'at"}])"));
  // Only the follow-up's text is a stored reply.
  EXPECT_EQ(Sql("SELECT string_agg(content, ';') FROM prompts WHERE side = 'assistance'"), "Hari Jum'at");

  // Two calls in one reply: both run, and the follow-up answers each by its id;
  // a placeholder the model left out is bound to "<no value>".
  vendor->Reset();
  vendor->Play(json::array({
      {{"tool_calls", {{{"id", "call_a"}, {"name", "cari_hari"}, {"arguments", R"({"nama":"Sabtu"})"}},
                       {{"id", "call_b"}, {"name", "cari_hari"}, {"arguments", "{}"}}}}},
      {{"text", {"Dua"}}},
  }));
  auto es2 = Open(session);
  EXPECT_EQ(Read(*es2), Join({kStart, {"MSG:", "MSG:Dua", "MSG:", "END:"}, {"MSG:", "END:"}}));
  auto follow = vendor->WaitRequests(2)[1]["body"]["messages"];
  ASSERT_EQ(follow.size(), 6u);
  EXPECT_EQ(follow[3]["tool_calls"].size(), 2u);
  EXPECT_EQ(follow[4]["tool_call_id"], "call_a");
  EXPECT_EQ(json::parse(follow[4]["content"][0]["text"].get<std::string>())[0]["nama"], "Sabtu");
  EXPECT_EQ(follow[5]["tool_call_id"], "call_b");
  EXPECT_EQ(follow[5]["content"][0]["text"], "null");

  // A model that keeps calling tools: five follow-ups, then the call is not
  // run and every request still ends with END.
  vendor->Reset();
  json again = json::array();
  for (int i = 0; i < 8; ++i)
    again.push_back({{"tool_calls", {{{"id", "c" + std::to_string(i)}, {"name", "cari_hari"}, {"arguments", "{}"}}}}});
  vendor->Play(again);
  auto es3 = Open(session);
  std::vector<std::string> want = kStart;
  for (int i = 0; i < 6; ++i) want.insert(want.end(), {"MSG:", "END:"});
  EXPECT_EQ(Read(*es3), want);
  EXPECT_EQ(vendor->Requests().size(), 6u);
}

TEST_F(Prompt, ToolsThatMayNotRunEndTheStreamWithoutEnd) {
  AddTool("t1", "0002", "hapus_hari", "'{}'", "NULL", "'SELECT 1 AS x'");
  AddTool("t2", "0001", "dua_perintah", "'{}'", "NULL", "'SELECT 1; SELECT 2'");
  AddTool("t3", "0001", "tulis", "'{}'", "NULL", "'CREATE TABLE tidak_boleh (id int)'");
  struct Case {
    const char* tool;
    const char* why;
  } cases[] = {{"hapus_hari", "another location's tool"},
               {"dua_perintah", "two statements"},
               {"tulis", "a write in the read-only transaction"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    vendor->Reset();
    std::string session = Send({{"location_id", "0001"}, {"message", "hapus"}});
    vendor->Play(json::array({{{"tool_calls", {{{"id", "call_9"}, {"name", c.tool}, {"arguments", "{}"}}}}}}));
    auto es = Open(session);
    EXPECT_EQ(Read(*es), kStart);
    EXPECT_TRUE(es->Finished());
    EXPECT_EQ(vendor->Requests().size(), 1u);
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE tablename = 'tidak_boleh'"), "0");
  EXPECT_NE(server->Stderr().find("JV98SXK70Y"), std::string::npos);
}

TEST_F(Prompt, GeneratorWritesEssayAndChoiceQuestions) {
  Sql("INSERT INTO banksoals (id, kode_banksoal, created_at) VALUES ('b1', 'IPA-1', now())");
  AddTool("g1", "0001", "generate_question", "'{\"total\":{\"type\":\"string\"}}'", "NULL",
          "'SELECT ''not run'' AS x'");
  json answers = json::array();
  for (int i = 0; i < 27; ++i) answers.push_back({{"text", "opsi " + std::to_string(i)}, {"is_true", i % 2 == 1}});
  struct Case {
    const char* tipe;
    json reply;
    int want_type;
    const char* want;  // soal text, options as label+correct
  } cases[] = {
      {"Esay", json::array({{{"question", "Jelaskan fotosintesis"}, {"answers", json::array()}}}), 2,
       "Jelaskan fotosintesis:"},
      {"Pilihan ganda", json::array({{{"question", "Banyak opsi"}, {"answers", answers}}}), 1,
       "Banyak opsi:Af,Bt,Cf,Dt,Ef,Ft,Gf,Ht,If,Jt,Kf,Lt,Mf,Nt,Of,Pt,Qf,Rt,Sf,Tt,Uf,Vt,Wf,Xt,Yf,Zt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tipe);
    vendor->Reset();
    Sql("DELETE FROM jawaban_soals");
    Sql("DELETE FROM soals");
    std::string session = Send({{"location_id", "0001"}, {"message", "buat soal"}});
    json args = {{"total", "1"}, {"kriteria", "IPA kelas 7"}, {"tipe_soal", c.tipe}, {"banksoal_code", "IPA-1"}};
    vendor->Play(json::array({
        {{"tool_calls", {{{"id", "call_g"}, {"name", "generate_question"}, {"arguments", args.dump()}}}}},
        {{"json", c.reply}},
        {{"text", {"Sudah"}}},
    }));
    auto es = Open(session);
    EXPECT_EQ(Read(*es), Join({kStart, {"MSG:", "MSG:Sudah", "MSG:", "END:"}, {"MSG:", "END:"}}));
    auto reqs = vendor->WaitRequests(3);
    ASSERT_EQ(reqs.size(), 3u);
    const auto& gen = reqs[1]["body"];
    EXPECT_FALSE(gen.contains("stream"));
    EXPECT_EQ(gen["seed"], 0);
    EXPECT_EQ(gen["messages"][0]["content"][0]["text"], "Anda adalah mesin generator soal yang berkomunikasi pakai json");
    std::string user = gen["messages"][1]["content"][0]["text"];
    EXPECT_EQ(user.rfind(std::string("Buatkan soal dengan kriteria:IPA kelas 7\n tipe soal: ") + c.tipe + " dengan total 1,", 0),
              0u);
    EXPECT_NE(user.find(R"({"question":"Contoh soal","answers":[{"text":"soal opsi A","is_true":false},)"),
              std::string::npos);
    EXPECT_EQ(reqs[2]["body"]["messages"].back()["content"][0]["text"],
              "Generate berhasil, silakan cek di banksoal tujuan");
    EXPECT_EQ(Sql("SELECT string_agg(tipe_soal || ':' || pertanyaan || ':' || banksoal_id, ';') FROM soals"),
              std::to_string(c.want_type) + ":" + std::string(c.want).substr(0, std::string(c.want).find(':')) + ":b1");
    EXPECT_EQ(Sql("SELECT s.pertanyaan || ':' || coalesce(string_agg(j.label_mark || (CASE WHEN j.correct THEN 't' "
                  "ELSE 'f' END), ',' ORDER BY j.label_mark), '') FROM soals s LEFT JOIN jawaban_soals j ON "
                  "j.soal_id = s.id GROUP BY s.pertanyaan"),
              c.want);
  }
}

TEST_F(Prompt, GeneratorRefusals) {
  Sql("INSERT INTO banksoals (id, kode_banksoal, is_locked, created_at) VALUES ('b1', 'TERKUNCI', true, now()), "
      "('b2', 'BUKA', false, now())");
  AddTool("g1", "0001", "generate_question", "'{}'", "NULL", "NULL");
  auto call = [](const std::string& code) {
    json args = {{"total", "2"}, {"kriteria", "x"}, {"tipe_soal", "Esay"}, {"banksoal_code", code}};
    return json{{"tool_calls", {{{"id", "call_g"}, {"name", "generate_question"}, {"arguments", args.dump()}}}}};
  };
  // A locked bank: no question is asked of the model and nothing is written;
  // the model hears why.
  {
    std::string session = Send({{"location_id", "0001"}, {"message", "buat"}});
    vendor->Play(json::array({call("TERKUNCI"), {{"text", {"Maaf"}}}}));
    auto es = Open(session);
    EXPECT_EQ(Read(*es), Join({kStart, {"MSG:", "MSG:Maaf", "MSG:", "END:"}, {"MSG:", "END:"}}));
    auto reqs = vendor->WaitRequests(2);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_TRUE(reqs[1]["body"]["stream"].get<bool>());
    EXPECT_NE(reqs[1]["body"]["messages"].back()["content"][0]["text"].get<std::string>().find("dikunci"),
              std::string::npos);
  }
  // A reply with nothing to store (a fenced block, no choice) is a failure,
  // not a success; 500 then 200 is retried, 401 is not.
  struct Case {
    json vendor_steps;
    std::size_t calls;
    bool ok;
  } cases[] = {
      {json::array({{{"content", "```json\n[{\"question\":\"Q\",\"answers\":[]}]\n```"}}}), 2, false},
      {json::array({{{"no_choices", true}}}), 2, false},
      {json::array({{{"status", 401}, {"body", {{"error", {{"message", "bad key"}}}}}}}), 2, false},
      {json::array({{{"status", 500}}, {{"json", json::array({{{"question", "Q"}, {"answers", json::array()}}})}},
                    {{"text", {"Ok"}}}}),
       4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vendor_steps.dump());
    vendor->Reset();
    Sql("DELETE FROM soals");
    std::string session = Send({{"location_id", "0001"}, {"message", "buat"}});
    json steps = json::array({call("BUKA")});
    for (const auto& s : c.vendor_steps) steps.push_back(s);
    vendor->Play(steps);
    auto es = Open(session);
    auto events = Read(*es);
    EXPECT_EQ(vendor->Requests().size(), c.calls);
    if (c.ok) {
      EXPECT_EQ(events, Join({kStart, {"MSG:", "MSG:Ok", "MSG:", "END:"}, {"MSG:", "END:"}}));
      EXPECT_EQ(Sql("SELECT count(*) FROM soals"), "1");
    } else {
      EXPECT_EQ(events, kStart);
      EXPECT_EQ(Sql("SELECT count(*) FROM soals"), "0");
    }
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM soals WHERE banksoal_id = 'b1'"), "0");
}

TEST_F(Prompt, RefusalIsRelayedAsEmptyMessagesAndNotStored) {
  std::string session = Send({{"location_id", "0001"}, {"message", "rahasia"}});
  vendor->Play(json::array({{{"refusal", {"Maaf, ", "tidak bisa"}}}}));
  auto es = Open(session);
  EXPECT_EQ(Read(*es), Join({kStart, {"MSG:", "MSG:", "MSG:", "MSG:", "END:"}}));
  EXPECT_EQ(Sql("SELECT count(*) FROM prompts WHERE side = 'assistance'"), "0");
  EXPECT_NE(server->Stderr().find("Refusal stream finished: Maaf, tidak bisa\n"), std::string::npos);
}

TEST_F(Prompt, StreamIsForTheOwnerOnly) {
  std::string session = Send({{"location_id", "0001"}, {"message", "Halo"}});
  auto other = qvtest::CreateAdmin(server->Database());
  std::string target = "/api/v1/prompt-receive?sessionId=" + session + "&locationId=0001";
  EXPECT_EQ(server->Get(target).status, 401);
  EXPECT_EQ(server->Get(target + "&token=wrong").status, 400);
  auto r = server->Get(target, other.Auth());
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(qvtest::Body(r)["message"], "Anda tidak diperbolehkan untuk melakukan aksi ini");
  EXPECT_EQ(server->Get(target + "&token=" + other.token).status, 403);
  // Sending into another's session is refused as well.
  auto p = server->Request("POST", "/api/v1/prompt", json{{"session_id", session}, {"message", "x"}}.dump(), other.Auth());
  EXPECT_EQ(p.status, 500);
  EXPECT_EQ(qvtest::Body(p)["message"], "Anda tidak diperbolehkan untuk melakukan aksi ini");
  EXPECT_EQ(vendor->Requests().size(), 0u);

  // The owner with the header instead of the query token.
  vendor->Play(json::array({{{"text", {"Ya"}}}}));
  qvtest::EventStream es(server->Port(), target, admin.Auth());
  EXPECT_EQ(Read(es), Join({kStart, {"MSG:", "MSG:Ya", "MSG:", "END:"}}));
}

TEST_F(Prompt, SendErrors) {
  auto r = server->Request("POST", "/api/v1/prompt", "not json", admin.Auth());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(qvtest::Body(r)["code"], "01");
  EXPECT_EQ(server->Request("POST", "/api/v1/prompt", "{}").status, 401);
  // {} starts a session with an empty location and message.
  auto ok = server->Request("POST", "/api/v1/prompt", "{}", admin.Auth());
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(qvtest::Body(ok)["data"]["message"], "");
  EXPECT_EQ(Sql("SELECT count(*) FROM prompts"), "2");

  qvtest::Server off(std::map<std::string, std::string>{{"OPEN_AI_ACTIVE", "false"}});
  auto who = qvtest::CreateAdmin(off.Database());
  auto r2 = off.Request("POST", "/api/v1/prompt", "{}", who.Auth());
  EXPECT_EQ(r2.status, 500);
  EXPECT_EQ(qvtest::Body(r2)["message"], "oops, ai tidak aktif");
  EXPECT_EQ(qvtest::Sql(off.Database(), "SELECT count(*) FROM prompts"), "0");
}

TEST_F(Prompt, StalledVendorIsEndedAndAGoneBrowserCancelsTheCall) {
  std::string session = Send({{"location_id", "0001"}, {"message", "Halo"}});
  // Silent after two chunks: the stream ends after the idle time with END.
  vendor->Play(json::array({{{"text", {"Hal", "o"}}, {"stall_after", 2}}}));
  auto es = Open(session);
  EXPECT_EQ(Read(*es), Join({kStart, {"MSG:", "MSG:Hal", "END:"}}));
  EXPECT_NE(server->Stderr().find("B42NEAW12D"), std::string::npos);
  // A vendor that refuses the request: START and END only.
  vendor->Play(json::array({{{"status", 401}}}));
  auto refused = Open(session);
  EXPECT_EQ(Read(*refused), Join({kStart, {"END:"}}));
  EXPECT_EQ(Sql("SELECT count(*) FROM prompts WHERE side = 'assistance'"), "0");

  // The browser leaves while the vendor thinks: the vendor call is dropped
  // (the vendor's third call sees its client go).
  vendor->Play(json::array({{{"stall", true}}}));
  auto es2 = Open(session);
  ASSERT_TRUE(es2->Next().has_value());
  vendor->WaitRequests(3);
  es2->Close();
  bool dropped = false;
  for (int i = 0; i < 100 && !dropped; ++i) {
    for (const auto& e : vendor->WaitEvents(1, 1))
      if (e["kind"] == "disconnected" && e["request"] == 2) dropped = true;
    if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(dropped);
}

TEST_F(Prompt, OpenStreamsHoldNoWorker) {
  // More waiting streams than the server has workers: each still gets its
  // START, and other routes still answer. The vendor stays silent until the
  // streams close, however long a busy machine takes to open them all: no
  // idle limit may end and retry the first ones meanwhile.
  Start({{"OPEN_AI_STREAM_IDLE_SECOND", "3600"}});
  constexpr int kStreams = 70;
  std::string session = Send({{"location_id", "0001"}, {"message", "Halo"}});
  json steps = json::array();
  for (int i = 0; i < kStreams; ++i) steps.push_back({{"stall", true}});
  vendor->Play(steps);
  std::vector<std::unique_ptr<qvtest::EventStream>> open;
  for (int i = 0; i < kStreams; ++i) {
    open.push_back(Open(session));
    auto e = open.back()->Next();
    ASSERT_TRUE(e.has_value()) << "stream " << i;
    EXPECT_EQ(e->event, "START");
  }
  EXPECT_EQ(vendor->WaitRequests(kStreams).size(), static_cast<std::size_t>(kStreams));
  EXPECT_EQ(server->Request("POST", "/api/v1/prompt", json{{"session_id", session}}.dump(), admin.Auth()).status, 200);
  open.clear();
  EXPECT_EQ(vendor->WaitEvents(kStreams, 20).size(), static_cast<std::size_t>(kStreams));
}

// A plain call's total time (1 s here) cuts neither a reply that streams for
// longer nor the question generator, whose answer comes later: both end as
// usual and are stored. The stream's idle limit is far off; the generator
// ends when its reader leaves.
TEST_F(Prompt, LongRepliesOutliveThePlainCallTotal) {
  Start({{"OPEN_AI_TIMEOUT_SECOND", "1"}, {"OPEN_AI_STREAM_IDLE_SECOND", "60"}});
  std::string session = Send({{"location_id", "0001"}, {"message", "cerita panjang"}});
  vendor->Play(json::array({{{"text", {"Dahulu ", "kala"}}, {"piece_delay_ms", 600}}}));
  auto es = Open(session);
  EXPECT_EQ(Read(*es), Join({kStart, {"MSG:", "MSG:Dahulu ", "MSG:kala", "MSG:", "END:"}}));
  EXPECT_EQ(Sql("SELECT string_agg(content, ';') FROM prompts WHERE side = 'assistance'"), "Dahulu kala");

  Sql("INSERT INTO banksoals (id, kode_banksoal, created_at) VALUES ('b1', 'IPA-1', now())");
  AddTool("g1", "0001", "generate_question", "'{}'", "NULL", "NULL");
  json args = {{"total", "50"}, {"kriteria", "IPA"}, {"tipe_soal", "Esay"}, {"banksoal_code", "IPA-1"}};
  json questions = json::array();
  for (int i = 0; i < 50; ++i) questions.push_back({{"question", "Soal " + std::to_string(i)}, {"answers", json::array()}});
  vendor->Reset();
  vendor->Play(json::array({
      {{"tool_calls", {{{"id", "call_g"}, {"name", "generate_question"}, {"arguments", args.dump()}}}}},
      {{"json", questions}, {"delay_ms", 2500}},
      {{"text", {"Sudah"}}},
  }));
  auto gen = Open(Send({{"location_id", "0001"}, {"message", "buat 50 soal"}}));
  EXPECT_EQ(Read(*gen), Join({kStart, {"MSG:", "MSG:Sudah", "MSG:", "END:"}, {"MSG:", "END:"}}));
  EXPECT_EQ(vendor->Requests().size(), 3u);
  EXPECT_EQ(Sql("SELECT count(*) FROM soals WHERE banksoal_id = 'b1'"), "50");

  // Nothing but its reader bounds the generator: when the browser leaves, the
  // generator's call to a vendor that never answers is dropped.
  vendor->Reset();
  vendor->Play(json::array({
      {{"tool_calls", {{{"id", "call_g"}, {"name", "generate_question"}, {"arguments", args.dump()}}}}},
      {{"stall", true}},
  }));
  auto left = Open(Send({{"location_id", "0001"}, {"message", "buat 50 soal lagi"}}));
  ASSERT_EQ(vendor->WaitRequests(2).size(), 2u);
  left->Close();
  auto gone = vendor->WaitEvents(1, 30);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0], json({{"kind", "disconnected"}, {"request", 1}}));
}

// Opens a reply stream with a tiny receive buffer and never reads from it.
int OpenWithoutReading(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 1;  // the kernel's least
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  return fd;
}

// Everything still readable until the connection ends (or nothing comes for 20 s).
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 20000) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A reader that stops reading while its reply streams is dropped after the
// write deadline, as for any other answer: its socket is closed and the
// vendor's stream is let go, long before the stream's idle limit.
TEST_F(Prompt, AReaderThatStopsReadingIsDropped) {
  Start({{"SERVER_WRITE_TIMEOUT_SECOND", "1"}, {"OPEN_AI_STREAM_IDLE_SECOND", "3600"}});
  std::string session = Send({{"location_id", "0001"}, {"message", "Halo"}});
  // More than the socket buffers on both sides hold, then silence.
  std::vector<std::string> pieces(200, std::string(64 << 10, 'x'));
  vendor->Play(json::array({{{"text", pieces}, {"stall_after", 201}}}));
  int fd = OpenWithoutReading(server->Port(), StreamTarget(session));
  ASSERT_GE(fd, 0);
  auto events = vendor->WaitEvents(1, 60);
  ASSERT_EQ(events.size(), 1u) << "the server still holds the reader and the vendor";
  EXPECT_EQ(events[0]["kind"], "disconnected");
  EXPECT_EQ(ReadToEnd(fd).find("event: END"), std::string::npos);
  ::close(fd);
}

}  // namespace

}  // namespace integration_prompt
