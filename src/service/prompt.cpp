/*
 * Keeps a user's conversations with the model and prepares each streamed reply. Send writes the
 * rows of a conversation, CanStream tells whether a caller owns one, and SendStream turns the
 * stored rows and the location's tools into a RelaySetup that it hands to StartRelay. SendStream
 * reads the session by its id alone, so CanStream has to be asked before it. The chat client and
 * the tools are built once in the constructor and shared by the relays started here.
 */
#include "service/prompt.hpp"

#include <set>

#include "domain/errors.hpp"
#include "domain/prompt.hpp"
#include "helper/openai.hpp"
#include "repository/prompt.hpp"
#include "repository/tool.hpp"
#include "service/prompt_stream.hpp"
#include "service/prompt_tool.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {
namespace {

// The instruction of a new conversation when no "knowledge_base" tool row holds one.
constexpr const char* kInstruction =
    "Kamu adalah asisten yang sangat membantu di dalam aplikasi Quorvane CBT. Jawablah dengan sopan dan santai, "
    "seperti rekan kerja sendiri. Jangan menjawab apa pun di luar konteks Quorvane CBT. Jika kamu tidak tahu "
    "jawabannya, arahkan pengguna untuk menghubungi tim dukungan Quorvane CBT melalui email support@quorvane.id "
    "atau grup chat komunitas Quorvane CBT agar mendapat respons yang lebih cepat.";

// Builds one entry of the request's tool list from a stored tool. The row keeps its parameter
// schema as JSON text, and a parsed value of the wrong shape becomes null instead of being passed
// on.
util::Json ToolEntry(const domain::Tool& t) {
  util::Json params = util::Json::object();
  params["type"] = "object";
  auto props = util::ParseJson(t.parameters);
  params["properties"] = props.is_object() ? props : util::Json(nullptr);
  util::Json required = nullptr;
  if (t.required) {
    auto r = util::ParseJson(*t.required);
    bool texts = r.is_array();
    // One element that is not a string drops the whole list: ["a","b"] is kept, ["a",1] leaves
    // null. An empty array passes and stays an empty array.
    for (const auto& v : r)
      if (texts && !v.is_string()) texts = false;
    if (texts) required = r;
  }
  params["required"] = required;
  params["additionalProperties"] = false;
  util::Json fn = util::Json::object();
  fn["name"] = t.name;
  fn["description"] = t.description.value_or("");
  fn["parameters"] = params;
  fn["strict"] = true;
  util::Json entry = util::Json::object();
  entry["type"] = "function";
  entry["function"] = fn;
  return entry;
}

class promptService final : public PromptService {
 public:
  promptService(container::Repository repo, const config::Config& cfg) : repo_(std::move(repo)), cfg_(cfg) {
    // Every call of the assistant belongs to a reply stream, which ends by its
    // idle time or when its reader leaves; the question generator's plain call
    // may take minutes for many questions, so no total cuts it.
    auto opts = helper::ChatOptionsFrom(cfg);
    opts.total_timeout = std::chrono::seconds(0);
    client_ = std::make_shared<helper::ChatClient>(opts);
    tools_ = std::make_shared<PromptTools>(repo_, client_, cfg.OpenAI.Model);
  }

  domain::Result<dto::PromptResponse> Send(const domain::Context& ctx, const dto::PromptRequest& req) override {
    if (!cfg_.OpenAI.Active) return domain::ErrAiNotActive;
    auto user = domain::GetUserValueInterface(ctx);
    std::vector<domain::Prompt> rows;
    std::string session = req.session_id;
    if (session.empty()) {
      auto kb = repo_.ToolRepository->FindByName(ctx, "knowledge_base");
      // A failed lookup is treated like a missing row: the conversation still starts, with the
      // built-in text. The row's parameters column holds the instruction here, not a schema.
      std::string instruction = (kb.ok() && !kb.value.id.empty()) ? kb.value.parameters : kInstruction;
      session = util::NewULID();
      domain::Prompt sys;
      sys.id = util::NewULID();
      sys.location_id = req.location_id;
      sys.session_id = session;
      sys.user_id = user.id;
      sys.side = "system";
      sys.content = instruction;
      sys.hide = true;
      sys.created_at = util::Now();
      rows.push_back(std::move(sys));
    } else {
      // A session id sent by the client counts only if this user already has a row in it;
      // otherwise a message could be added to someone else's conversation.
      auto own = repo_.PromptRepository->FindByUserIdAndSessionId(ctx, user.id, session);
      if (!own.ok()) return own.err;
      if (own.value.empty()) return domain::ErrPermission;
    }
    domain::Prompt msg;
    msg.id = util::NewULID();
    msg.secondary_id = req.location_id2;
    msg.session_id = session;
    msg.user_id = user.id;
    msg.side = "user";
    msg.content = req.message;
    msg.created_at = util::Now();
    rows.push_back(msg);
    if (auto err = repo_.PromptRepository->SaveAll(ctx, rows)) return util::Logged(ctx, "[ID:L8608YRHA2]", err);
    // The session id goes back to the caller because a new conversation gets its id here, and the
    // next Send must carry it to continue.
    return dto::PromptResponse{msg.id, session, msg.content};
  }

  domain::Error CanStream(const domain::Context& ctx, const std::string& session_id) override {
    auto user = domain::GetUserValueInterface(ctx);
    if (user.id.empty() || session_id.empty()) return domain::ErrPermission;
    auto own = repo_.PromptRepository->FindByUserIdAndSessionId(ctx, user.id, session_id);
    if (!own.ok()) return own.err;
    if (own.value.empty()) return domain::ErrPermission;
    // An empty error means the stream may be opened.
    return {};
  }

  void SendStream(const domain::Context& ctx, std::shared_ptr<domain::ReplyStream> out, const std::string& session_id,
                  const std::string& location) override {
    // START goes out before the history is read, so a failed read below ends a stream that has
    // already begun, with no END event.
    out->Write(EventStart());
    auto rows = repo_.PromptRepository->FindBySessionId(ctx, session_id);
    if (!rows.ok()) return out->End();
    RelaySetup s;
    s.messages = util::Json::array();
    // Stored sides become the model's roles: "assistance" is sent as "assistant", and a row with
    // any other side is left out of the history.
    for (const auto& r : rows.value) {
      if (r.side == "system" || r.side == "user")
        s.messages.push_back(helper::TextMessage(r.side, r.content));
      else if (r.side == "assistance")
        s.messages.push_back(helper::TextMessage("assistant", r.content));
    }
    auto tools = repo_.ToolRepository->FindByLocation(ctx, location);
    if (!tools.ok()) {
      util::Error(ctx, "[ID:L8608YRHA2]", tools.err.Text());
      return out->End();
    }
    s.tool_list = util::Json::array();
    for (const auto& t : tools.value) {
      s.tool_list.push_back(ToolEntry(t));
      // PromptTools::Run checks a requested name against this set, so it must hold the same names
      // as the list sent to the model.
      s.offered.insert(t.name);
    }
    s.repo = repo_;
    s.client = client_;
    s.tools = tools_;
    s.model = cfg_.OpenAI.Model;
    s.session_id = session_id;
    StartRelay(ctx, std::move(out), std::move(s));
  }

 private:
  container::Repository repo_;
  config::Config cfg_;
  std::shared_ptr<helper::ChatClient> client_;
  // Each relay takes its own share of this pointer, so a reply still running keeps the tools alive
  // after the service is gone.
  std::shared_ptr<const PromptTools> tools_;
};

}  // namespace

std::shared_ptr<PromptService> NewPrompt(const container::Repository& repo, const config::Config& cfg) {
  return std::make_shared<promptService>(repo, cfg);
}

}  // namespace service
