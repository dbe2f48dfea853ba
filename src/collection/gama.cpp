/*
 * Builds a participant's new answer sheet: it selects questions from a bank and gives each one a
 * row with a starting answer. The constructor groups options by question and sorts the blueprint
 * items, and GetAll then takes one of three routes: by blueprint item, in the bank's own order, or
 * type by type. The routes all end in getQuestionTypeAnswer, which asks GetInitialAnswer for the
 * starting value and appends to the shared sheet_. Order within the sheet is written into the row
 * times as microsecond offsets, and two of the routes work out their next offset from the current
 * size of sheet_.
 */
#include "collection/gama.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <unordered_map>

#include "domain/soal_form.hpp"
#include "domain/tipe_soal.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/random.hpp"

namespace collection {
namespace {

using util::Json;

// Points into the caller's options and is valid only while that list is unchanged. No list, an
// empty list and a first option without text all give null.
const std::string* FirstText(const std::vector<domain::JawabanSoal>* options) {
  if (!options || options->empty() || !options->front().text_jawaban) return nullptr;
  return &*options->front().text_jawaban;
}

std::string FirstTextOrEmpty(const std::vector<domain::JawabanSoal>* options) {
  const std::string* t = FirstText(options);
  return t ? *t : std::string();
}

// Left ids of the pairs, in option order, and right ids of pairs and extra
// right-hand items.
void MatchIds(const std::vector<domain::JawabanSoal>* options, std::vector<std::string>& left,
              std::vector<std::string>& right) {
  if (!options) return;
  for (const auto& o : *options) {
    auto entries = domain::ReadMatchEntries(o.text_jawaban.value_or(""));
    // An option that does not read is passed over, as is one with neither one nor two entries.
    // Pairs (a,1) and (b,2) with an extra item 3 give left [a,b] and right [1,2,3].
    if (!entries) continue;
    if (entries->size() == 2) {
      left.push_back((*entries)[0].id);
      right.push_back((*entries)[1].id);
    } else if (entries->size() == 1) {
      right.push_back((*entries)[0].id);
    }
  }
}

std::string Type5(const std::vector<domain::JawabanSoal>* options) {
  std::vector<std::string> left, right;
  MatchIds(options, left, right);
  // Without a single pair the answer is the JSON text null, not an empty list; Decoded in
  // delta.cpp turns such a text into null as well.
  if (left.empty()) return "null";
  right = util::Shuffle(right);
  Json out = Json::array();
  // Each pair added to both lists, so right is at least as long as left and every left id gets a
  // partner. Left [a,b] with right shuffled to [3,1,2] gives [["a","3"],["b","1"]]; the surplus id
  // 2 is left out of the starting answer.
  for (std::size_t j = 0; j < left.size() && j < right.size(); ++j) out.push_back(Json::array({left[j], right[j]}));
  return util::Dump(out);
}

std::string Type10(const std::vector<domain::JawabanSoal>* options) {
  std::vector<std::string> left, right;
  MatchIds(options, left, right);
  if (left.empty()) return "null";
  Json out = Json::array();
  // Here the left items start without a partner: left [a,b] gives [["a",""],["b",""]]. The right
  // ids that MatchIds collects are not needed.
  for (const auto& l : left) out.push_back(Json::array({l, ""}));
  return util::Dump(out);
}

std::string Type7(const std::vector<domain::JawabanSoal>* options) {
  auto items = domain::ReadOrdering(FirstTextOrEmpty(options));
  Json out = Json::object();
  if (!items) return util::Dump(out);
  std::vector<std::string> ids;
  for (const auto& it : *items) ids.push_back(it.id);
  // The ids are read in their correct order, so they are shuffled before being numbered from "0".
  // Items a, b, c may start as {"0":"c","1":"a","2":"b"}.
  ids = util::Shuffle(ids);
  for (std::size_t n = 0; n < ids.size(); ++n) out[std::to_string(n)] = ids[n];
  return util::Dump(out);
}

std::string Type8(const std::vector<domain::JawabanSoal>* options) {
  Json out = Json::object();
  if (auto st = domain::ReadStatements(FirstTextOrEmpty(options)))
    for (const auto& s : *st) out[s.id] = "";
  return util::Dump(out);
}

std::string Type9(const std::vector<domain::JawabanSoal>* options) {
  Json out = Json::object();
  if (auto st = domain::ReadIdTextList(FirstTextOrEmpty(options)))
    for (const auto& s : *st) out[s.id] = Json{{"text", ""}, {"right", "N"}};
  return util::Dump(out);
}

// The value of empty is what an untouched cell holds: an empty text for type 11 and "N" for type
// 12.
std::string Matrix(const std::vector<domain::JawabanSoal>* options, const char* empty) {
  Json out = Json::object();
  auto m = domain::ReadFillable(FirstTextOrEmpty(options));
  if (!m) return util::Dump(out);
  for (int r = 0; r < m->y_size; ++r)
    for (int c = 0; c < m->x_size; ++c) {
      auto key = domain::MatrixKey(r, c);
      auto it = m->data.find(key);
      // Only fillable cells get a member. In a 2 by 2 grid where just row 1, column 0 is fillable,
      // the answer has one member, named by MatrixKey(1, 0).
      if (it != m->data.end() && it->second.fillable) out[key] = empty;
    }
  return util::Dump(out);
}

std::string Type13(const std::vector<domain::JawabanSoal>* options) {
  Json out = Json::object();
  auto g = domain::ReadGrouping(FirstTextOrEmpty(options));
  if (!g) return util::Dump(out);
  for (std::size_t i = 0; i < g->header.size(); ++i) {
    auto key = std::to_string(i);
    // Groups are numbered by header position, as in delta.cpp. Three headers with groups "0" and
    // "2" present give {"0":[],"2":[]}.
    if (g->groups.count(key)) out[key] = Json::array();
  }
  return util::Dump(out);
}

std::string Type14(const std::vector<domain::JawabanSoal>* options) {
  Json out = Json::object();
  auto places = domain::ReadBlanks(FirstTextOrEmpty(options));
  if (!places) return util::Dump(out);
  for (std::size_t i = 0; i < places->size(); ++i)
    if ((*places)[i].fillable) out[std::to_string(i)] = "";
  return util::Dump(out);
}

// Owns copies of all its input. The times and sheet_ are working state of GetAll, so one object
// must not run two calls at the same time.
class gamaCollection final : public GamaCollection {
 public:
  gamaCollection(std::vector<domain::Soal> questions, std::vector<domain::JawabanSoal> options,
                 std::vector<domain::CompetenceItem> items, domain::Banksoal bank, GamaSheet sheet)
      : soals_(std::move(questions)), banksoal_(std::move(bank)), competencesItemP_(std::move(items)),
        set_(std::move(sheet)) {
    for (auto& o : options) jawabanSoal_[o.soal_id].push_back(std::move(o));
    // The lists by type are filled only for a bank without a blueprint; the blueprint route makes
    // its own lists by item.
    if (!FollowsBlueprint()) {
      for (const auto& s : soals_)
        if (domain::IsTipeSoal(s.tipe_soal)) soalByType_[s.tipe_soal].push_back(s);
    }
    // The blueprint route deals out questions in this order. A stable sort keeps items with equal
    // index in the order they were given.
    std::stable_sort(competencesItemP_.begin(), competencesItemP_.end(),
                     [](const auto& a, const auto& b) { return a.index < b.index; });
  }

  std::vector<domain::JawabanPeserta> GetAll() override {
    created_ = util::Now();
    updated_ = util::Now();
    // An earlier call moved sheet_ out, which leaves its content unspecified. It must be empty
    // here, because offsets are computed from its size.
    sheet_.clear();
    if (FollowsBlueprint()) {
      getJawabanPesertaCompetence();
    } else if (banksoal_.sequence_type == 1) {
      getJawabanPesertaNoCompetenceManualOrder();
    } else {
      getJawabanPesertaNoCompetence();
    }
    return std::move(sheet_);
  }

 private:
  // An empty competence id counts as no blueprint, just like a null one.
  bool FollowsBlueprint() const { return banksoal_.competence_id && !banksoal_.competence_id->empty(); }

  std::int64_t Max(std::int64_t type) const {
    const std::array<std::int64_t, 16> m = {
        banksoal_.code01_max, banksoal_.code02_max, banksoal_.code03_max, banksoal_.code04_max,
        banksoal_.code05_max, banksoal_.code06_max, banksoal_.code07_max, banksoal_.code08_max,
        banksoal_.code09_max, banksoal_.code10_max, banksoal_.code11_max, banksoal_.code12_max,
        banksoal_.code13_max, banksoal_.code14_max, banksoal_.code15_max, banksoal_.code16_max};
    // The type check also guards the index: type 16 reads m[15], and a number that is not a
    // question type gives 0, so none of its questions are taken.
    return domain::IsTipeSoal(type) ? m[static_cast<std::size_t>(type - 1)] : 0;
  }

  // Listening questions keep the bank's order: their audio runs in sequence.
  std::vector<domain::Soal> MaybeShuffle(std::vector<domain::Soal> list, std::int64_t type) const {
    if (set_.acak_soal && type != domain::kListening) return util::Shuffle(list);
    return list;
  }

  static std::vector<domain::Soal> Take(std::vector<domain::Soal> list, std::int64_t n) {
    // A limit of zero or less means no questions, not all of them. A list shorter than the limit
    // is returned whole.
    if (n <= 0) return {};
    if (static_cast<std::int64_t>(list.size()) > n) list.resize(static_cast<std::size_t>(n));
    return list;
  }

  void getJawabanPesertaNoCompetence() {
    for (std::int64_t type = 1; type <= 16; ++type) {
      // Each type starts a little after the rows already made. Five type 1 rows use offsets 0 to
      // 4, so type 2 starts at 5 + 3 = 8; two rows there use 8 and 9, and type 3 starts at 7 + 3 =
      // 10.
      std::int64_t k = type == 1 ? 0 : static_cast<std::int64_t>(sheet_.size()) + 3;
      getQuestionTypeAnswer(type, filteredQuestions(type), 1, k);
    }
  }

  std::vector<domain::Soal> filteredQuestions(std::int64_t type) const {
    auto it = soalByType_.find(type);
    if (it == soalByType_.end()) return {};
    // Shuffling comes before cutting, so with shuffling on the limit picks a random selection. The
    // other way round, the same first questions would be used for everyone. Listening questions
    // are not shuffled, so there the first ones are taken.
    return Take(MaybeShuffle(it->second, type), Max(type));
  }

  void getJawabanPesertaNoCompetenceManualOrder() {
    // Indexed directly by type number, so slot 0 stays unused.
    std::array<std::int64_t, 17> count{};
    for (std::size_t p = 0; p < soals_.size(); ++p) {
      const auto& q = soals_[p];
      if (!domain::IsTipeSoal(q.tipe_soal)) continue;
      // The count goes up before the test, so with a limit of 2 the third question of that type is
      // the first to be left out.
      if (++count[static_cast<std::size_t>(q.tipe_soal)] > Max(q.tipe_soal)) continue;
      // The offset is the question's position in the bank's list, so rows keep that order and a
      // question left out only leaves a gap. The shuffle setting plays no part on this route.
      getQuestionTypeAnswer(q.tipe_soal, {q}, 1, static_cast<std::int64_t>(p));
    }
  }

  void getJawabanPesertaCompetence() {
    std::unordered_map<std::string, std::int64_t> typeOf;
    // If an item id appears twice, emplace keeps the type of the first one in index order.
    for (const auto& it : competencesItemP_) typeOf.emplace(it.id, it.tipe_soal);
    std::unordered_map<std::string, std::vector<domain::Soal>> byItem;
    for (const auto& q : soals_) {
      if (!q.competence_item_id) continue;
      auto t = typeOf.find(*q.competence_item_id);
      if (t == typeOf.end()) continue;
      // The entry is made before the type is compared. An item whose questions all have another
      // type therefore still has an empty list; it adds no row, but s is recomputed after it.
      auto& list = byItem[t->first];
      if (q.tipe_soal == t->second) list.push_back(q);
    }
    std::int64_t s = 0;
    for (const auto& item : competencesItemP_) {
      auto named = byItem.find(item.id);
      if (named == byItem.end()) continue;
      // The limit here is the item's own total_soal; the bank's maximum per type is not used for a
      // blueprint.
      auto list = Take(MaybeShuffle(named->second, item.tipe_soal), item.total_soal);
      if (domain::IsTipeSoal(item.tipe_soal)) getQuestionTypeAnswer(item.tipe_soal, list, item.part, s);
      // One offset is left free between items: three rows at 0 to 2 make the next item start at 3
      // + 1 = 4.
      s = static_cast<std::int64_t>(sheet_.size()) + 1;
    }
  }

  // The builder of one type: one row per question in list order, offsets
  // k, k+1, ... (types 11 to 14 skip a question without options).
  void getQuestionTypeAnswer(std::int64_t /*type*/, const std::vector<domain::Soal>& questions, std::int64_t part,
                             std::int64_t k) {
    std::int64_t i = 0;
    for (const auto& q : questions) {
      auto opts = jawabanSoal_.find(q.id);
      auto answer = GetInitialAnswer(q, opts == jawabanSoal_.end() ? nullptr : &opts->second);
      // The number is taken before the skip below, so a question without a starting answer uses up
      // its offset. With k at 8 and the second of three questions skipped, the rows get 8 and 10.
      std::int64_t offset = k + i++;
      if (!answer) continue;
      domain::JawabanPeserta r;
      r.id = util::NewUUID();
      r.banksoal_id = set_.banksoal_id;
      r.soal_id = q.id;
      r.peserta_id = set_.peserta_id;
      r.jadwal_id = set_.jadwal_id;
      r.jawab = std::move(answer->jawab);
      r.part = part;
      r.paper_code = std::move(answer->paper_code);
      // Without the offset the rows of a sheet would share one creation time, and nothing in that
      // time would tell their order.
      r.created_at = created_ + std::chrono::microseconds(offset);
      r.updated_at = updated_ + std::chrono::microseconds(offset);
      sheet_.push_back(std::move(r));
    }
  }

  std::vector<domain::Soal> soals_;
  std::unordered_map<std::string, std::vector<domain::JawabanSoal>> jawabanSoal_;
  domain::Banksoal banksoal_;
  std::vector<domain::CompetenceItem> competencesItemP_;
  GamaSheet set_;
  // Stays empty when the bank follows a blueprint, and is read only by filteredQuestions.
  std::map<std::int64_t, std::vector<domain::Soal>> soalByType_;
  util::Time created_{}, updated_{};
  std::vector<domain::JawabanPeserta> sheet_;
};

}  // namespace

// Returning no value means that the question gets no row at all, which differs from a row with an
// empty answer. This happens for an unknown type, and for types 11 to 14 without options.
std::optional<InitialAnswer> GetInitialAnswer(const domain::Soal& question,
                                              const std::vector<domain::JawabanSoal>* options) {
  // Types 5, 7, 8, 9 and 10 do not test this: their builders accept a missing list and give an
  // empty JSON object, or null for the matching types.
  const bool none = !options || options->empty();
  switch (question.tipe_soal) {
    case domain::kPilihanGanda:
    case domain::kListening:
    case domain::kPilihanGandaCitra:
      return InitialAnswer{"0", std::nullopt};
    case domain::kEsay: {
      // The members text and images are the ones Essay in delta.cpp looks for when it shows the
      // answer.
      InitialAnswer a{R"({"text":"","images":[]})", std::nullopt};
      // A paper code is made only for an essay whose question has paper_answer set; rows of other
      // questions carry none.
      if (question.paper_answer) a.paper_code = util::GenerateStrSecureRandomCombination();
      return a;
    }
    case domain::kPilihanGandaKomplek:
      return InitialAnswer{"[]", std::nullopt};
    case domain::kMenjodohkan:
      return InitialAnswer{Type5(options), std::nullopt};
    case domain::kIsianSingkat:
      return InitialAnswer{"", std::nullopt};
    case domain::kMengurutkan:
      return InitialAnswer{Type7(options), std::nullopt};
    case domain::kBenarSalah:
      return InitialAnswer{Type8(options), std::nullopt};
    case domain::kSetujuTidak:
      return InitialAnswer{Type9(options), std::nullopt};
    case domain::kMenjodohkanMany:
      return InitialAnswer{Type10(options), std::nullopt};
    case domain::kMatrixText:
      if (none) return std::nullopt;
      return InitialAnswer{Matrix(options, ""), std::nullopt};
    case domain::kMatrixCheckbox:
      if (none) return std::nullopt;
      return InitialAnswer{Matrix(options, "N"), std::nullopt};
    case domain::kGroupping:
      if (none) return std::nullopt;
      return InitialAnswer{Type13(options), std::nullopt};
    case domain::kBlankSpace:
      if (none) return std::nullopt;
      return InitialAnswer{Type14(options), std::nullopt};
    case domain::kImageLabeling:
      return InitialAnswer{"{}", std::nullopt};
    default:
      return std::nullopt;
  }
}

// The arguments are taken by value and moved in, so the result does not depend on the caller's
// lists afterwards.
std::unique_ptr<GamaCollection> NewGama(std::vector<domain::Soal> questions, std::vector<domain::JawabanSoal> options,
                                        std::vector<domain::CompetenceItem> items, domain::Banksoal bank,
                                        GamaSheet sheet) {
  return std::make_unique<gamaCollection>(std::move(questions), std::move(options), std::move(items), std::move(bank),
                                          std::move(sheet));
}

}  // namespace collection
