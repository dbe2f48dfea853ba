// Question presentation: a walk over all sixteen types that no key reaches the
// participant, and the shapes and orders the exam page binds to.
#include <gtest/gtest.h>

#include <set>

#include "collection/delta.hpp"
#include "collection/gama.hpp"
#include "config/config.hpp"
#include "helper/storage.hpp"
#include "support/papers.hpp"
#include "util/json_record.hpp"

namespace unit_delta {

namespace {

using util::Json;

const std::string kBase = "http://cbt.test";

struct Fixture {
  config::Config cfg;
  std::unique_ptr<helper::StorageHelper> storage;
  std::vector<qvtest::papers::Question> all = qvtest::papers::AllTypes("bank-1");
  Fixture() {
    cfg.Server.ServerAssetURL = kBase;
    storage = std::make_unique<helper::StorageHelper>(cfg);
  }

  // The sheet rows the assembly makes for every question, presented.
  std::vector<dto::DeltaAnswer> Present(bool acak_opsi, std::vector<domain::JawabanPeserta> rows = {}) {
    std::vector<domain::Soal> qs;
    std::vector<domain::JawabanSoal> opts;
    for (const auto& q : all) {
      qs.push_back(q.soal);
      opts.insert(opts.end(), q.options.begin(), q.options.end());
    }
    if (rows.empty()) {
      domain::Banksoal bank;
      bank.sequence_type = 1;
      bank.code01_max = bank.code02_max = bank.code03_max = bank.code04_max = bank.code05_max = bank.code06_max =
          bank.code07_max = bank.code08_max = bank.code09_max = bank.code10_max = bank.code11_max =
              bank.code12_max = bank.code13_max = bank.code14_max = bank.code15_max = bank.code16_max = 1;
      rows = collection::NewGama(qs, opts, {}, bank, {"p", "j", "bank-1", false})->GetAll();
    }
    return collection::NewDelta(rows, qs, opts, acak_opsi, *storage, kBase)->Get();
  }
};

std::set<std::string> Keys(const Json& o) {
  std::set<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.insert(it.key());
  return out;
}

TEST(Delta, NoKeyOfAnyTypeReachesTheParticipant) {
  Fixture f;
  auto answers = f.Present(false);
  ASSERT_EQ(answers.size(), 16u);
  for (const auto& a : answers) {
    const int type = static_cast<int>(a.question.tipe_soal);
    SCOPED_TRACE("type " + std::to_string(type));
    const std::string sent = util::Dump(util::ToJson(a));
    // Texts of keys: label marks, accepted answers, fillable cells, stray
    // groups, the reference essay.
    EXPECT_EQ(sent.find("SECRET"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("\"correct\""), std::string::npos);
    EXPECT_EQ(sent.find("label_mark"), std::string::npos);
    EXPECT_EQ(sent.find("\"right\":\"Y\""), std::string::npos);
    EXPECT_EQ(sent.find("pair_id"), std::string::npos);
    EXPECT_EQ(sent.find("REF_ESAY"), std::string::npos);
    const Json& qa = a.question.qanswers;
    switch (type) {
      case 1: case 3: case 4: case 15:
        ASSERT_EQ(qa.size(), 3u);
        for (const auto& c : qa) EXPECT_EQ(Keys(c), (std::set<std::string>{"id", "text_jawaban"}));
        break;
      case 5: case 10: {
        // Left and right items arrive as separate items: no item or list
        // holds a left id together with its right id.
        ASSERT_EQ(qa.size(), type == 5 ? 6u : 7u);
        for (const auto& it : qa) {
          EXPECT_EQ(Keys(it), (std::set<std::string>{"key", "text", "pos", "choose"}));
          EXPECT_EQ(it["pos"].get<bool>(), type == 10 && !it["choose"].get<bool>());
        }
        EXPECT_EQ(util::Dump(qa).find("[["), std::string::npos);
        break;
      }
      case 7:
        ASSERT_EQ(qa.size(), 4u);
        for (const auto& it : qa) EXPECT_EQ(Keys(it), (std::set<std::string>{"id", "text"}));
        break;
      case 8: case 9:
        ASSERT_EQ(qa.size(), 2u);
        for (const auto& it : qa) EXPECT_EQ(Keys(it), (std::set<std::string>{"id", "text"}));
        break;
      case 11: case 12:
        EXPECT_EQ(qa["data"].size(), 9u);
        EXPECT_EQ(qa["data"]["1_1"], "");
        EXPECT_EQ(qa["data"]["0_1"], "head 0_1");
        break;
      case 13:
        EXPECT_EQ(Keys(qa), (std::set<std::string>{"header", "groups"}));
        ASSERT_EQ(qa["groups"].size(), 3u);  // the group keyed 7 is beyond the header
        for (const auto& it : qa["groups"]) EXPECT_EQ(Keys(it), (std::set<std::string>{"id", "text"}));
        break;
      case 14: {
        // The sentence names the fixed words; where the fillable places go is not sent.
        EXPECT_EQ(qa["sentence"], Json::parse(R"({"0":"t14-w0","1":"","2":"t14-w2","3":"","4":"t14-w4"})"));
        EXPECT_EQ(qa["places"].size(), 5u);
        break;
      }
      case 16:
        ASSERT_EQ(qa["pointers"].size(), 2u);
        ASSERT_EQ(qa["options"].size(), 2u);
        for (const auto& p : qa["pointers"]) EXPECT_EQ(Keys(p), (std::set<std::string>{"id", "x", "y"}));
        for (const auto& o : qa["options"]) EXPECT_EQ(Keys(o), (std::set<std::string>{"id", "text"}));
        break;
      case 2: case 6:
        EXPECT_TRUE(qa.is_array() && qa.empty());
        break;
    }
  }
}

TEST(Delta, AnswersSupportsAndTexts) {
  Fixture f;
  auto answers = f.Present(false);
  auto of = [&](int type) -> const dto::DeltaAnswer& { return answers[static_cast<std::size_t>(type - 1)]; };

  // Question texts and choice texts expanded; image choices as stored.
  EXPECT_NE(of(1).question.question.find(kBase + "/wormhole/x.png"), std::string::npos);
  EXPECT_EQ(of(1).question.qanswers[0]["text_jawaban"], "<b>A " + kBase + "</b>");
  EXPECT_EQ(of(15).question.qanswers[0]["text_jawaban"], "<b>A {{.BaseURL}}</b>");
  // Only the two audio keys, the listening one as a URL.
  EXPECT_EQ(of(3).question.supports,
            (std::map<std::string, std::string>{{"DIRECTION_AUDIO", "dir.mp3"},
                                                {"LISTENING_AUDIO", kBase + "/wormhole/audio/a.mp3"}}));
  EXPECT_EQ(of(2).question.supports.count("REF_ESAY"), 0u);
  // Stored answers decoded per type.
  EXPECT_EQ(of(1).jawab, "0");
  EXPECT_EQ(of(4).jawab, Json::array());
  EXPECT_EQ(of(6).jawab, "");
  EXPECT_TRUE(of(7).jawab.is_object());
  EXPECT_EQ(of(2).jawab, Json::parse(R"({"urls":[],"jawab":{"text":"","images":[]}})"));
  EXPECT_FALSE(of(2).paper_code.empty());
  EXPECT_TRUE(of(1).paper_code.empty());

  // An essay with two photos: URLs in photo order. Broken answers give the
  // empty value of their shape; a row whose question is gone is left out.
  std::vector<domain::JawabanPeserta> rows(4);
  rows[0].id = "r-essay";
  rows[0].soal_id = "t2-q";
  rows[0].jawab = R"({"text":"hi","images":[{"id":"01A","text":"student-answers/a.png"},{"id":"01B","text":"student-answers/b.png"}]})";
  rows[1].id = "r-gone";
  rows[1].soal_id = "deleted";
  rows[2].id = "r-bad";
  rows[2].soal_id = "t4-q";
  rows[2].jawab = "not json";
  rows[3].id = "r-null";
  rows[3].soal_id = "t1-q";
  auto got = f.Present(false, rows);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, "r-essay");
  EXPECT_EQ(got[0].jawab["urls"], Json::parse(R"([{"id":"01A","text":"http://cbt.test/wormhole/student-answers/a.png"},)"
                                              R"({"id":"01B","text":"http://cbt.test/wormhole/student-answers/b.png"}])"));
  EXPECT_EQ(got[0].jawab["jawab"]["text"], "hi");
  EXPECT_EQ(got[1].id, "r-bad");
  EXPECT_TRUE(got[1].jawab.is_null());
  EXPECT_EQ(got[2].jawab, "");
}

TEST(Delta, ChoiceOrders) {
  Fixture f;
  auto order = [](const dto::DeltaAnswer& a) {
    std::vector<std::string> ids;
    for (const auto& c : a.question.qanswers) ids.push_back(c["id"]);
    return ids;
  };
  const std::vector<std::string> stored1 = {"t1-a", "t1-b", "t1-c"};
  std::set<std::vector<std::string>> seen1;
  for (int i = 0; i < 12; ++i) {
    auto answers = f.Present(true);
    seen1.insert(order(answers[0]));
    EXPECT_EQ(order(answers[2]), (std::vector<std::string>{"t3-a", "t3-b", "t3-c"}));     // listening
    EXPECT_EQ(order(answers[14]), (std::vector<std::string>{"t15-a", "t15-b", "t15-c"}));  // image choice
  }
  EXPECT_GT(seen1.size(), 1u);
  // Without acak_opsi the stored order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(order(f.Present(false)[0]), stored1);
}

}  // namespace

}  // namespace unit_delta
