#include "collection/alpha_reverse.hpp"

#include <map>
#include <utility>

#include "domain/soal_form.hpp"
#include "collection/by_type.hpp"
#include "domain/tipe_soal.hpp"
#include "util/text.hpp"

namespace collection {

namespace {

std::string TextOf(const domain::JawabanSoal& row) { return row.text_jawaban.value_or(""); }

// Matrices larger than this are no document the editor wrote; reading them
// as a grid would only exhaust memory.
constexpr long long kMaxMatrixCells = 1 << 20;

// One stored question and its option rows back to the editor's record, one
// function per question type; the common fields are set before.
class Reverse {
 public:
  Reverse(const domain::Soal& soal, const std::vector<domain::JawabanSoal>& jws, const std::string& base_url,
          dto::CreateSoalReq& r)
      : s_(soal), jws_(jws), base_url_(base_url), vars_{{"BaseURL", base_url}},
        first_(jws.empty() ? nullptr : &jws.front()), r_(r) {}

  void GetQuestionType01() {
    r_.tipe_soal_1.question = Expand(s_.pertanyaan);
    r_.tipe_soal_1.options = Options();
  }

  void GetQuestionType02() {
    auto sup = domain::ReadSupports(s_.supports.value_or(""));
    r_.tipe_soal_2.question = Expand(s_.pertanyaan);
    r_.tipe_soal_2.reference = Expand(sup[std::string(domain::kSupportRefEsay)]);
    r_.tipe_soal_2.paper_answer = s_.paper_answer;
  }

  void GetQuestionType03() {
    auto sup = domain::ReadSupports(s_.supports.value_or(""));
    r_.tipe_soal_3.question = Expand(s_.pertanyaan);
    r_.tipe_soal_3.direction = sup[std::string(domain::kSupportDirectionAudio)];
    // The stored path goes back to the editor as its asset URL, so that
    // saving the form unchanged keeps the audio.
    const std::string& path = sup[std::string(domain::kSupportListeningAudio)];
    if (!path.empty()) r_.tipe_soal_3.audio = base_url_ + "/wormhole/" + path;
    r_.tipe_soal_3.options = Options();
  }

  void GetQuestionType04() {
    r_.tipe_soal_4.question = Expand(s_.pertanyaan);
    r_.tipe_soal_4.options = Options();
  }

  void GetQuestionType05() {
    r_.tipe_soal_5.question = Expand(s_.pertanyaan);
    for (const auto& row : jws_) {
      if (!r_.tipe_soal_5.pairs) r_.tipe_soal_5.pairs.emplace();
      r_.tipe_soal_5.pairs->push_back(PairOf(row, Entries(row)));
    }
  }

  void GetQuestionType06() {
    r_.tipe_soal_6.question = Expand(s_.pertanyaan);
    r_.tipe_soal_6.case_sensitive = s_.case_sensitive;
    if (!first_) return;
    r_.tipe_soal_6.answer_id = first_->id;
    r_.tipe_soal_6.answers = domain::ReadAnswers(Expand(TextOf(*first_)));
  }

  void GetQuestionType07() {
    r_.tipe_soal_7.question = Expand(s_.pertanyaan);
    if (!first_) return;
    r_.tipe_soal_7.answer_id = first_->id;
    auto items = domain::ReadOrdering(Expand(TextOf(*first_)));
    if (items && !items->empty()) r_.tipe_soal_7.items = std::move(items);
  }

  void GetQuestionType08() {
    r_.tipe_soal_8.question = Expand(s_.pertanyaan);
    if (!first_) return;
    r_.tipe_soal_8.answer_id = first_->id;
    if (auto items = domain::ReadStatements(Expand(TextOf(*first_)))) {
      r_.tipe_soal_8.items.emplace();
      for (auto& it : *items) r_.tipe_soal_8.items->push_back({it.id, it.right, it.text});
    }
  }

  void GetQuestionType09() {
    r_.tipe_soal_9.question = Expand(s_.pertanyaan);
    if (!first_) return;
    r_.tipe_soal_9.answer_id = first_->id;
    r_.tipe_soal_9.items = domain::ReadIdTextList(Expand(TextOf(*first_)));
  }

  // A row with two entries is a pair; one with one entry a distractor.
  void GetQuestionType10() {
    auto& b = r_.tipe_soal_10;
    b.question = Expand(s_.pertanyaan);
    b.answer_pair_ids.emplace();
    b.answer_wd_ids.emplace();
    b.codomains_no_domains.emplace();
    for (const auto& row : jws_) {
      auto entries = Entries(row);
      if (entries.size() == 2) {
        if (!b.pairs) b.pairs.emplace();
        b.pairs->push_back(PairOf(row, entries));
        b.answer_pair_ids->push_back(row.id);
      } else if (entries.size() == 1) {
        b.codomains_no_domains->push_back(entries[0]);
        b.answer_wd_ids->push_back(row.id);
      }
    }
  }

  void GetQuestionType11() { Matrix(r_.tipe_soal_11); }
  void GetQuestionType12() { Matrix(r_.tipe_soal_12); }

  // Types 11 and 12: the grid's first row is the header.
  void Matrix(dto::TipeSoal11& b) {
    if (!first_) return;
    b.answer_id = first_->id;
    b.question = Expand(s_.pertanyaan);
    auto m = domain::ReadFillable(Expand(TextOf(*first_)));
    if (!m) return;
    long long ys = std::max(m->y_size, 0), xs = std::max(m->x_size, 0);
    if (ys * xs > kMaxMatrixCells) return;
    std::vector<std::vector<domain::IdTextData>> grid;
    for (int y = 0; y < ys; ++y) {
      std::vector<domain::IdTextData> row;
      for (int x = 0;; ++x) {
        auto it = m->data.find(domain::MatrixKey(y, x));
        // Cells past the header's width, which the editor may have sent in
        // a longer row, are kept rather than cut off.
        if (x >= xs && it == m->data.end()) break;
        row.push_back(it == m->data.end() ? domain::IdTextData{} : domain::IdTextData{it->second.id, it->second.text});
      }
      grid.push_back(std::move(row));
    }
    b.header = grid.empty() ? std::vector<domain::IdTextData>{} : grid.front();
    b.matrix.emplace();
    for (std::size_t y = 1; y < grid.size(); ++y) b.matrix->push_back(std::move(grid[y]));
  }

  void GetQuestionType13() {
    if (!first_) return;
    auto& b = r_.tipe_soal_13;
    b.answer_id = first_->id;
    b.question = Expand(s_.pertanyaan);
    auto g = domain::ReadGrouping(Expand(TextOf(*first_)));
    if (!g) return;
    for (std::size_t i = 0; i < g->header.size(); ++i) {
      if (!b.header) b.header.emplace();
      auto it = g->header.find(std::to_string(i));
      b.header->push_back({"", it == g->header.end() ? std::string() : it->second});
    }
    for (std::size_t i = 0; i < g->groups.size(); ++i) {
      if (!b.matrix) b.matrix.emplace();
      std::vector<domain::IdTextData> items;
      if (auto it = g->groups.find(std::to_string(i)); it != g->groups.end())
        for (const auto& [id, text] : it->second) items.push_back({id, text});
      b.matrix->push_back(std::move(items));
    }
  }

  void GetQuestionType14() {
    if (!first_) return;
    auto& b = r_.tipe_soal_14;
    b.answer_id = first_->id;
    b.question = Expand(s_.pertanyaan);
    auto places = domain::ReadBlanks(Expand(TextOf(*first_)));
    if (places && !places->empty()) {
      b.places.emplace();
      for (auto& p : *places) b.places->push_back({"", p.text, p.fillable});
    }
  }

  void GetQuestionType16() {
    auto& b = r_.tipe_soal_16;
    auto q = domain::ReadTipeSoal16Question(s_.pertanyaan).value_or(domain::TipeSoal16Question{});
    b.question = q.text;
    b.image = Expand(q.image);
    b.pointers.emplace();
    for (const auto& row : jws_)
      b.pointers->push_back(domain::ReadPointer(TextOf(row)).value_or(domain::TipeSoal16Pointer{}));
  }

 private:
  std::string Expand(std::string_view text) const { return util::TemplateReplace(text, vars_); }

  std::optional<std::vector<dto::TipeSoal1Option>> Options() const {
    std::optional<std::vector<dto::TipeSoal1Option>> out;
    for (const auto& row : jws_) {
      if (!out) out.emplace();
      out->push_back({row.id, row.correct, Expand(TextOf(row))});
    }
    return out;
  }

  std::vector<domain::IdTextData> Entries(const domain::JawabanSoal& row) const {
    return domain::ReadMatchEntries(Expand(TextOf(row))).value_or(std::vector<domain::IdTextData>{});
  }

  static dto::TipeSoalPair PairOf(const domain::JawabanSoal& row, const std::vector<domain::IdTextData>& e) {
    dto::TipeSoalPair p;
    p.id = row.id;
    if (e.size() > 0) p.left_id = e[0].id, p.left = e[0].text;
    if (e.size() > 1) p.right_id = e[1].id, p.right = e[1].text;
    return p;
  }

  const domain::Soal& s_;
  const std::vector<domain::JawabanSoal>& jws_;
  const std::string& base_url_;
  const std::map<std::string, std::string> vars_;
  const domain::JawabanSoal* first_;
  dto::CreateSoalReq& r_;
};

}  // namespace

AlphaReverseCollection::AlphaReverseCollection(domain::Soal soal, std::vector<domain::JawabanSoal> jws,
                                               std::string asset_base_url)
    : soal_(std::move(soal)), jws_(std::move(jws)), base_url_(std::move(asset_base_url)) {}

dto::CreateSoalReq AlphaReverseCollection::Get() const {
  using namespace domain;
  const Soal& s = soal_;
  const std::int64_t tipe = s.tipe_soal;
  if (!IsTipeSoal(tipe) || tipe == kPilihanGandaCitra) return {};

  dto::CreateSoalReq r;
  r.id = s.id;
  r.banksoal_id = s.banksoal_id;
  r.tipe_soal = tipe;
  r.competence_item_id = s.competence_item_id.value_or("");
  r.case_sensitive = s.case_sensitive;
  r.absolute_eval = s.absolute_eval;
  r.layout = s.layout;

  Reverse m(s, jws_, base_url_, r);
  CallForType(tipe, m);
  return r;
}

}  // namespace collection
