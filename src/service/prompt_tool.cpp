/*
 * Runs the tools the model asks for and gives back their result as text. Run checks the name, then
 * either runs the tool's stored script at once or goes to GenerateQuestion, which asks the model
 * for questions and stores them in a question bank. The result always goes through the done
 * callback, in most cases before Run returns; the generator alone calls it later, from a task
 * given to post. A refusal the model should explain to the user is a normal text result, while an
 * error makes the relay end the request that asked for the tool.
 */
#include "service/prompt_tool.hpp"

#include "component/db.hpp"
#include "domain/errors.hpp"
#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"
#include "repository/banksoal.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/soal.hpp"
#include "repository/tool.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {
namespace {

constexpr const char* kGenerateQuestion = "generate_question";
// These texts are handed to done as successful results, so the model reads them and can answer the
// user in its own words.
constexpr const char* kMissingArgs =
    "Ada beberapa yang diminta tetapi tidak diberikan antara total, kriteria, tipe_soal, banksoal_code";
constexpr const char* kBankNotFound = "Banksoal yang kamu minta tidak ditemukan";
constexpr const char* kBankLocked = "Banksoal yang kamu minta sedang dikunci, buka kuncinya dulu sebelum generate soal";
constexpr const char* kGenerated = "Generate berhasil, silakan cek di banksoal tujuan";
constexpr std::size_t kMaxOptions = 26;  // labelled "A" to "Z"

struct Generated {
  std::string question;
  std::vector<std::pair<std::string, bool>> answers;
};

// The expected reply: a JSON list of {question, answers: [{text, is_true}]}.
// Anything else (prose, a fenced block, a wrong type) reads as no question.
std::vector<Generated> ReadQuestions(const std::string& content) {
  auto j = util::ParseSortedJson(content);
  std::vector<Generated> out;
  if (!j.is_array()) return {};
  // It is all or nothing: one malformed entry discards the questions read before it. A missing or
  // null field is no fault and reads as an empty text, no answers or a false is_true, so an essay
  // question may come without answers.
  for (const auto& q : j) {
    if (!q.is_object()) return {};
    Generated g;
    if (q.contains("question") && !q["question"].is_null()) {
      if (!q["question"].is_string()) return {};
      g.question = q["question"].get<std::string>();
    }
    if (q.contains("answers") && !q["answers"].is_null()) {
      if (!q["answers"].is_array()) return {};
      for (const auto& a : q["answers"]) {
        if (!a.is_object()) return {};
        std::string text;
        bool right = false;
        if (a.contains("text") && !a["text"].is_null()) {
          if (!a["text"].is_string()) return {};
          text = a["text"].get<std::string>();
        }
        if (a.contains("is_true") && !a["is_true"].is_null()) {
          if (!a["is_true"].is_boolean()) return {};
          right = a["is_true"].get<bool>();
        }
        g.answers.emplace_back(std::move(text), right);
      }
    }
    out.push_back(std::move(g));
  }
  return out;
}

// The example shown to the model. Its keys must stay those ReadQuestions looks up, or replies that
// follow it would be read as empty.
std::string Sample() {
  util::Json q = util::Json::object();
  q["question"] = "Contoh soal";
  util::Json answers = util::Json::array();
  for (auto [text, right] : {std::pair{"soal opsi A", false}, {"soal opsi B", true}, {"soal opsi C", false},
                             {"soal opsi D", false}}) {
    util::Json a = util::Json::object();
    a["text"] = text;
    a["is_true"] = right;
    answers.push_back(a);
  }
  q["answers"] = answers;
  return q.dump();
}

}  // namespace

// Flattens the model's arguments to texts. {"total":5,"kriteria":"x","note":null} gives total "5"
// and kriteria "x": strings lose their quotes, other values keep their JSON form, and nulls are
// dropped. Text that is not a JSON object gives an empty map.
std::map<std::string, std::string> PromptTools::ReadArguments(const std::string& text) {
  std::map<std::string, std::string> out;
  auto j = util::ParseSortedJson(text);
  if (!j.is_object()) return out;
  for (const auto& [k, v] : j.items()) {
    if (v.is_null()) continue;
    out[k] = v.is_string() ? v.get<std::string>() : v.dump();
  }
  return out;
}

// Returns the running model call so that the caller can cancel it, or null when done has already
// been called. A caller must therefore be ready for done to run inside this function.
std::shared_ptr<helper::ChatCall> PromptTools::Run(const domain::Context& ctx, const std::string& name,
                                                   const std::string& arguments, const std::set<std::string>& offered,
                                                   const Post& post, Done done) const {
  // The model may call only what this conversation's location offers it.
  if (!offered.count(name)) {
    done(domain::Error::New("the tool \"" + name + "\" is not offered at this location"));
    return nullptr;
  }
  auto args = ReadArguments(arguments);
  // The generator is built in, so its branch comes before the lookup and needs no script in the
  // tool's row.
  if (name == kGenerateQuestion) return GenerateQuestion(ctx, args, post, std::move(done));

  auto tool = repo_.ToolRepository->FindByName(ctx, name);
  if (!tool.ok()) {
    util::Error(ctx, "[ID:L8608YRHA2]", tool.err.Text());
    done(tool.err);
    return nullptr;
  }
  // A lookup that finds nothing can succeed with an empty id, so the row is checked apart from the
  // error.
  if (tool.value.id.empty() || !tool.value.script || tool.value.script->empty()) {
    auto err = domain::Error::New("the tool \"" + name + "\" has no script");
    util::Error(ctx, "[ID:L8608YRHA2]", err.Text());
    done(err);
    return nullptr;
  }
  auto rows = repo_.ToolRepository->Run(ctx, args, *tool.value.script);
  if (!rows.ok()) {
    util::Error(ctx, "[ID:L8608YRHA2]", rows.err.Text());
    done(rows.err);
    return nullptr;
  }
  if (rows.value.empty()) {
    // No rows are reported as the JSON text null, so the tool message has content for the model to
    // read.
    done(std::string("null"));
  } else {
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw on them.
    done(util::SortedJson(rows.value).dump(-1, ' ', false, util::SortedJson::error_handler_t::replace));
  }
  return nullptr;
}

std::shared_ptr<helper::ChatCall> PromptTools::GenerateQuestion(const domain::Context& ctx,
                                                                const std::map<std::string, std::string>& args,
                                                                const Post& post, Done done) const {
  auto arg = [&](const char* k) {
    auto it = args.find(k);
    return it == args.end() ? std::string() : it->second;
  };
  std::string total = arg("total"), kriteria = arg("kriteria"), tipe = arg("tipe_soal"), code = arg("banksoal_code");
  // A null argument was dropped by ReadArguments, so it counts as missing here just like an empty
  // one.
  if (total.empty() || kriteria.empty() || tipe.empty() || code.empty()) {
    done(std::string(kMissingArgs));
    return nullptr;
  }
  auto bank = repo_.BanksoalRepository->FindByCode(ctx, code);
  if (!bank.ok()) {
    util::Error(ctx, "[ID:V77JP54GU3]", bank.err.Text());
    done(bank.err);
    return nullptr;
  }
  if (bank.value.id.empty()) {
    done(std::string(kBankNotFound));
    return nullptr;
  }
  // A locked bank takes no new questions; asking the model would be wasted.
  if (bank.value.is_locked) {
    done(std::string(kBankLocked));
    return nullptr;
  }

  // The texts are put in one after the other, each after the previous one,
  // so a "%s" inside a text stays as written.
  std::string text =
      "Buatkan soal dengan kriteria:%s\n tipe soal: %s dengan total %s, saya hanya menerima response json array "
      "object dengan field question(string), anwers(object dengan field text(string), is_true(boolean) cukup kirim "
      "jsonnya saja tanpa code format contohnya: %s pastikan sesuai dengan yang diminta, jangan memberikan jika tidak "
      "diminta. Field answers buat empty jika tipe soal adalah Esay";
  std::string sample = Sample();
  std::size_t at = 0;
  // The order must match the placeholders in the text: criteria, type, total, sample. The search
  // goes on after the inserted value, so with "50%s" as the criteria the next match is the type's
  // own placeholder. There must be one placeholder per value, since replace throws when find comes
  // back with npos.
  for (const std::string* v : {&kriteria, &tipe, &total, &sample}) {
    at = text.find("%s", at);
    text.replace(at, 2, *v);
    at += v->size();
  }
  util::Json req = util::Json::object();
  req["model"] = model_;
  req["messages"] = util::Json::array(
      {helper::TextMessage("system", "Anda adalah mesin generator soal yang berkomunikasi pakai json"),
       helper::TextMessage("user", text)});
  req["seed"] = 0;

  // A plain pointer is enough as long as done keeps this object alive. The relay's callback does:
  // it holds the relay, which shares ownership of the tools.
  auto self = this;
  // Copied because the callbacks run after this function and its locals are gone.
  std::string bank_id = bank.value.id;
  domain::Context c = ctx;
  return client_->CompleteAsync(req, [self, c, bank_id, tipe, post, done](domain::Result<util::SortedJson> r) {
    // The database work leaves the vendor client's thread.
    post([self, c, bank_id, tipe, done, r = std::move(r)] { done(self->StoreQuestions(c, bank_id, tipe, r)); });
  });
}

// Turns the model's reply into rows and saves them in one transaction. All rows are built before
// it begins, so no lock on the bank is held while the reply is awaited or parsed.
domain::Result<std::string> PromptTools::StoreQuestions(const domain::Context& ctx, const std::string& banksoal_id,
                                                        const std::string& tipe_soal,
                                                        const domain::Result<util::SortedJson>& reply) const {
  if (!reply.ok()) return reply.err;
  auto content = helper::FirstChoiceContent(reply.value);
  if (!content) return domain::ErrAiServiceError;
  auto questions = ReadQuestions(*content);

  std::vector<domain::Soal> soals;
  std::vector<domain::JawabanSoal> options;
  auto now = util::Now();
  for (auto& g : questions) {
    domain::Soal s;
    s.id = util::NewUUID();
    s.banksoal_id = banksoal_id;
    // Exactly "Esay" gives type 2; every other text, in any other spelling or case, gives 1.
    s.tipe_soal = tipe_soal == "Esay" ? 2 : 1;
    s.pertanyaan = g.question;
    s.created_at = now;
    // Answers past the 26th are dropped, because the label is one letter counted from 'A': index 0
    // gives "A", index 25 gives "Z".
    for (std::size_t i = 0; i < g.answers.size() && i < kMaxOptions; ++i) {
      domain::JawabanSoal o;
      o.id = util::NewUUID();
      // The ids are made here and not by the database, so options can point to their question
      // before either is stored.
      o.soal_id = s.id;
      o.text_jawaban = g.answers[i].first;
      o.correct = g.answers[i].second;
      o.label_mark = std::string(1, static_cast<char>('A' + i));
      o.created_at = now;
      options.push_back(std::move(o));
    }
    soals.push_back(std::move(s));
  }
  // Nothing usable came back: say so rather than report a generation.
  if (soals.empty()) {
    return util::Logged(ctx, "[ID:JSSFQGXTLM]",
                        "the model's reply held no question that could be stored", domain::ErrAiServiceError);
  }

  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:JSSFQGXTLM]", tx.err.Text(), domain::ErrAiServiceError);
  // The bank may have been locked or removed while the model was answering;
  // the share lock keeps it so until the commit.
  auto locked = repo_.BanksoalRepository->LockedForShareTx(ctx, tx.value, banksoal_id);
  // A bank that has vanished is told to the model as text, like in GenerateQuestion; any other
  // failure is logged and becomes the general service error.
  if (!locked.ok()) {
    if (locked.err.Is(domain::ErrBanksoalNotFound)) return std::string(kBankNotFound);
    return util::Logged(ctx, "[ID:JSSFQGXTLM]", locked.err.Text(), domain::ErrAiServiceError);
  }
  if (locked.value) return std::string(kBankLocked);
  // Questions go in before their options, which refer to them by soal_id.
  if (auto err = repo_.SoalRepository->SaveAllTx(ctx, tx.value, soals)) {
    return util::Logged(ctx, "[ID:OQM9AJPC5E]", err.Text(), domain::ErrAiServiceError);
  }
  // Essay questions may leave no options at all, and then the second save is skipped.
  if (!options.empty()) {
    if (auto err = repo_.JawabanSoalRepository->SaveAllTx(ctx, tx.value, options)) {
      return util::Logged(ctx, "[ID:P7JXPW5897]", err.Text(), domain::ErrAiServiceError);
    }
  }
  // The success text is returned only after the commit, so the model never reports questions that
  // were not kept.
  if (auto err = tx.value.Commit()) return util::Logged(ctx, "[ID:HLYKYW45UD]", err.Text(), domain::ErrAiServiceError);
  return std::string(kGenerated);
}

}  // namespace service
