#include "collection/alpha_reverse.hpp"

#include <map>
#include <utility>

#include "domain/soal_form.hpp"
#include "domain/tipe_soal.hpp"
#include "util/text.hpp"

namespace collection {

namespace {

std::string TextOf(const domain::JawabanSoal& row) { return row.text_jawaban.value_or(""); }

// Matrices larger than this are no document the editor wrote; reading them
// as a grid would only exhaust memory.
constexpr long long kMaxMatrixCells = 1 << 20;

}  // namespace

AlphaReverseCollection::AlphaReverseCollection(domain::Soal soal, std::vector<domain::JawabanSoal> jws,
                                               std::string asset_base_url)
    : soal_(std::move(soal)), jws_(std::move(jws)), base_url_(std::move(asset_base_url)) {}

dto::CreateSoalReq AlphaReverseCollection::Get() const {
  using namespace domain;
  const Soal& s = soal_;
  const std::int64_t tipe = s.tipe_soal;
  if (!IsTipeSoal(tipe) || tipe == kPilihanGandaCitra) return {};

  const std::map<std::string, std::string> vars{{"BaseURL", base_url_}};
  auto expand = [&](std::string_view text) { return util::TemplateReplace(text, vars); };
  const JawabanSoal* first = jws_.empty() ? nullptr : &jws_.front();

  dto::CreateSoalReq r;
  r.id = s.id;
  r.banksoal_id = s.banksoal_id;
  r.tipe_soal = tipe;
  r.competence_item_id = s.competence_item_id.value_or("");
  r.case_sensitive = s.case_sensitive;
  r.absolute_eval = s.absolute_eval;
  r.layout = s.layout;

  auto options = [&] {
    std::optional<std::vector<dto::TipeSoal1Option>> out;
    for (const auto& row : jws_) {
      if (!out) out.emplace();
      out->push_back({row.id, row.correct, expand(TextOf(row))});
    }
    return out;
  };
  auto pair_of = [&](const JawabanSoal& row, const std::vector<IdTextData>& e) {
    dto::TipeSoalPair p;
    p.id = row.id;
    if (e.size() > 0) p.left_id = e[0].id, p.left = e[0].text;
    if (e.size() > 1) p.right_id = e[1].id, p.right = e[1].text;
    return p;
  };

  switch (tipe) {
    case kPilihanGanda:
      r.tipe_soal_1.question = expand(s.pertanyaan);
      r.tipe_soal_1.options = options();
      break;
    case kPilihanGandaKomplek:
      r.tipe_soal_4.question = expand(s.pertanyaan);
      r.tipe_soal_4.options = options();
      break;
    case kEsay: {
      auto sup = ReadSupports(s.supports.value_or(""));
      r.tipe_soal_2.question = expand(s.pertanyaan);
      r.tipe_soal_2.reference = expand(sup[std::string(kSupportRefEsay)]);
      r.tipe_soal_2.paper_answer = s.paper_answer;
      break;
    }
    case kListening: {
      auto sup = ReadSupports(s.supports.value_or(""));
      r.tipe_soal_3.question = expand(s.pertanyaan);
      r.tipe_soal_3.direction = sup[std::string(kSupportDirectionAudio)];
      // The stored path goes back to the editor as its asset URL, so that
      // saving the form unchanged keeps the audio.
      const std::string& path = sup[std::string(kSupportListeningAudio)];
      if (!path.empty()) r.tipe_soal_3.audio = base_url_ + "/wormhole/" + path;
      r.tipe_soal_3.options = options();
      break;
    }
    case kMenjodohkan:
      r.tipe_soal_5.question = expand(s.pertanyaan);
      for (const auto& row : jws_) {
        auto entries = ReadMatchEntries(expand(TextOf(row))).value_or(std::vector<IdTextData>{});
        if (!r.tipe_soal_5.pairs) r.tipe_soal_5.pairs.emplace();
        r.tipe_soal_5.pairs->push_back(pair_of(row, entries));
      }
      break;
    case kIsianSingkat:
      r.tipe_soal_6.question = expand(s.pertanyaan);
      r.tipe_soal_6.case_sensitive = s.case_sensitive;
      if (first) {
        r.tipe_soal_6.answer_id = first->id;
        r.tipe_soal_6.answers = ReadAnswers(expand(TextOf(*first)));
      }
      break;
    case kMengurutkan:
      r.tipe_soal_7.question = expand(s.pertanyaan);
      if (first) {
        r.tipe_soal_7.answer_id = first->id;
        auto items = ReadOrdering(expand(TextOf(*first)));
        if (items && !items->empty()) r.tipe_soal_7.items = std::move(items);
      }
      break;
    case kBenarSalah:
      r.tipe_soal_8.question = expand(s.pertanyaan);
      if (first) {
        r.tipe_soal_8.answer_id = first->id;
        if (auto items = ReadStatements(expand(TextOf(*first)))) {
          r.tipe_soal_8.items.emplace();
          for (auto& it : *items) r.tipe_soal_8.items->push_back({it.id, it.right, it.text});
        }
      }
      break;
    case kSetujuTidak:
      r.tipe_soal_9.question = expand(s.pertanyaan);
      if (first) {
        r.tipe_soal_9.answer_id = first->id;
        r.tipe_soal_9.items = ReadIdTextList(expand(TextOf(*first)));
      }
      break;
    case kMenjodohkanMany: {
      auto& b = r.tipe_soal_10;
      b.question = expand(s.pertanyaan);
      b.answer_pair_ids.emplace();
      b.answer_wd_ids.emplace();
      b.codomains_no_domains.emplace();
      for (const auto& row : jws_) {
        auto entries = ReadMatchEntries(expand(TextOf(row))).value_or(std::vector<IdTextData>{});
        if (entries.size() == 2) {
          if (!b.pairs) b.pairs.emplace();
          b.pairs->push_back(pair_of(row, entries));
          b.answer_pair_ids->push_back(row.id);
        } else if (entries.size() == 1) {
          b.codomains_no_domains->push_back(entries[0]);
          b.answer_wd_ids->push_back(row.id);
        }
      }
      break;
    }
    case kMatrixText:
    case kMatrixCheckbox: {
      if (!first) break;
      auto& b = tipe == kMatrixText ? r.tipe_soal_11 : r.tipe_soal_12;
      b.answer_id = first->id;
      b.question = expand(s.pertanyaan);
      auto m = ReadFillable(expand(TextOf(*first)));
      if (!m) break;
      long long ys = std::max(m->y_size, 0), xs = std::max(m->x_size, 0);
      if (ys * xs > kMaxMatrixCells) break;
      std::vector<std::vector<IdTextData>> grid;
      for (int y = 0; y < ys; ++y) {
        std::vector<IdTextData> row;
        for (int x = 0;; ++x) {
          auto it = m->data.find(MatrixKey(y, x));
          // Cells past the header's width, which the editor may have sent in
          // a longer row, are kept rather than cut off.
          if (x >= xs && it == m->data.end()) break;
          row.push_back(it == m->data.end() ? IdTextData{} : IdTextData{it->second.id, it->second.text});
        }
        grid.push_back(std::move(row));
      }
      b.header = grid.empty() ? std::vector<IdTextData>{} : grid.front();
      b.matrix.emplace();
      for (std::size_t y = 1; y < grid.size(); ++y) b.matrix->push_back(std::move(grid[y]));
      break;
    }
    case kGroupping: {
      if (!first) break;
      auto& b = r.tipe_soal_13;
      b.answer_id = first->id;
      b.question = expand(s.pertanyaan);
      auto g = ReadGrouping(expand(TextOf(*first)));
      if (!g) break;
      for (std::size_t i = 0; i < g->header.size(); ++i) {
        if (!b.header) b.header.emplace();
        auto it = g->header.find(std::to_string(i));
        b.header->push_back({"", it == g->header.end() ? std::string() : it->second});
      }
      for (std::size_t i = 0; i < g->groups.size(); ++i) {
        if (!b.matrix) b.matrix.emplace();
        std::vector<IdTextData> items;
        if (auto it = g->groups.find(std::to_string(i)); it != g->groups.end())
          for (const auto& [id, text] : it->second) items.push_back({id, text});
        b.matrix->push_back(std::move(items));
      }
      break;
    }
    case kBlankSpace: {
      if (!first) break;
      auto& b = r.tipe_soal_14;
      b.answer_id = first->id;
      b.question = expand(s.pertanyaan);
      auto places = ReadBlanks(expand(TextOf(*first)));
      if (places && !places->empty()) {
        b.places.emplace();
        for (auto& p : *places) b.places->push_back({"", p.text, p.fillable});
      }
      break;
    }
    case kImageLabeling: {
      auto& b = r.tipe_soal_16;
      auto q = ReadTipeSoal16Question(s.pertanyaan).value_or(TipeSoal16Question{});
      b.question = q.text;
      b.image = expand(q.image);
      b.pointers.emplace();
      for (const auto& row : jws_) b.pointers->push_back(ReadPointer(TextOf(row)).value_or(TipeSoal16Pointer{}));
      break;
    }
  }
  return r;
}

}  // namespace collection
