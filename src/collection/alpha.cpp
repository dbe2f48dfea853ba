#include "collection/alpha.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "domain/soal_form.hpp"
#include "domain/tipe_soal.hpp"
#include "helper/format_hot.hpp"
#include "util/ids.hpp"
#include "util/time.hpp"

namespace collection {

namespace {

constexpr std::string_view kPlaceholder = "{{.BaseURL}}";
constexpr auto kRowGap = std::chrono::microseconds(10);

std::string OrUUID(const std::string& id) { return id.empty() ? util::NewUUID() : id; }
// Item ids reach the participant with the items, which are shuffled: ids made
// in order would give the order, the pairs and the groups of the key away.
std::string OrULID(const std::string& id) { return id.empty() ? util::NewRandomULID() : id; }

// Removes every "<asset base>/wormhole/" prefix, leaving the storage path.
std::string ReverseAssetPath(std::string_view text, std::string_view base) {
  std::string prefix = std::string(base) + "/wormhole/";
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = text.find(prefix); hit != std::string_view::npos; hit = text.find(prefix, pos)) {
    out.append(text.substr(pos, hit - pos));
    pos = hit + prefix.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string Label(std::size_t position) {
  // Only 26 letters exist; a later option keeps its row with an empty label
  // rather than being dropped.
  return position < 26 ? std::string(1, static_cast<char>('A' + position)) : std::string();
}

// Builds the option rows of one question. Readers order options by
// "created_at", so every row gets a creation time at least kRowGap after the
// previous one, also when the clock reads the same value twice.
class RowBuilder {
 public:
  RowBuilder(std::string soal_id, std::vector<domain::JawabanSoal>& rows) : soal_id_(std::move(soal_id)), rows_(rows) {}

  void Add(std::string id, std::string text, bool correct, std::string label, bool pause) {
    util::Time created = util::Now();
    if (last_ && created < *last_ + kRowGap) created = *last_ + kRowGap;
    last_ = created;
    util::Time updated = std::max(util::Now(), created);
    domain::JawabanSoal row;
    row.id = std::move(id);
    row.soal_id = soal_id_;
    row.text_jawaban = std::move(text);
    row.correct = correct;
    row.label_mark = std::move(label);
    row.created_at = created;
    row.updated_at = updated;
    rows_.push_back(std::move(row));
    if (pause) std::this_thread::sleep_for(kRowGap);
  }

 private:
  std::string soal_id_;
  std::vector<domain::JawabanSoal>& rows_;
  std::optional<util::Time> last_;
};

template <class T>
const std::vector<T>& List(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> empty;
  return list ? *list : empty;
}

}  // namespace

std::string ReplaceBaseURL(std::string_view text, std::string_view base) {
  if (base.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = text.find(base); hit != std::string_view::npos; hit = text.find(base, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(kPlaceholder);
    pos = hit + base.size();
  }
  out.append(text.substr(pos));
  return out;
}

AlphaCollection::AlphaCollection(dto::CreateSoalReq req, std::string asset_base_url)
    : req_(std::move(req)), base_url_(std::move(asset_base_url)) {}

AlphaResult AlphaCollection::Get() const {
  using namespace domain;
  const auto& r = req_;
  const std::int64_t tipe = r.tipe_soal;
  if (!IsTipeSoal(tipe) || tipe == kPilihanGandaCitra) return {};

  auto replaced = [&](std::string_view text) { return ReplaceBaseURL(text, base_url_); };
  auto full = [&](std::string_view text) { return helper::FormatHot(ReplaceBaseURL(text, base_url_)); };
  const dto::TipeSoal11& matrix_block =
      tipe == kMatrixCheckbox ? r.tipe_soal_12 : (tipe == kGroupping ? r.tipe_soal_13 : r.tipe_soal_11);

  AlphaResult res;
  Soal& s = res.soal;
  s.id = OrUUID(r.id);

  switch (tipe) {
    case kPilihanGanda: s.pertanyaan = full(r.tipe_soal_1.question); break;
    case kEsay: s.pertanyaan = full(r.tipe_soal_2.question); break;
    case kListening: s.pertanyaan = full(r.tipe_soal_3.question); break;
    case kPilihanGandaKomplek: s.pertanyaan = full(r.tipe_soal_4.question); break;
    case kMenjodohkan: s.pertanyaan = full(r.tipe_soal_5.question); break;
    case kIsianSingkat: s.pertanyaan = full(r.tipe_soal_6.question); break;
    case kMengurutkan: s.pertanyaan = full(r.tipe_soal_7.question); break;
    case kBenarSalah: s.pertanyaan = full(r.tipe_soal_8.question); break;
    case kSetujuTidak: s.pertanyaan = full(r.tipe_soal_9.question); break;
    case kMenjodohkanMany: s.pertanyaan = full(r.tipe_soal_10.question); break;
    case kMatrixText:
    case kMatrixCheckbox:
    case kGroupping: s.pertanyaan = matrix_block.question; break;
    case kBlankSpace: s.pertanyaan = r.tipe_soal_14.question; break;
    case kImageLabeling:
      s.pertanyaan = WriteTipeSoal16Question({r.tipe_soal_16.question, replaced(r.tipe_soal_16.image)});
      break;
  }

  s.created_at = util::Now();
  s.updated_at = util::Now();
  s.banksoal_id = r.banksoal_id;
  if (!r.competence_item_id.empty()) s.competence_item_id = r.competence_item_id;
  s.tipe_soal = tipe;
  s.layout = r.layout;
  s.sequence = 0;
  s.case_sensitive = true;
  s.absolute_eval = r.absolute_eval;
  s.paper_answer = false;

  RowBuilder rows(s.id, res.jawabans);
  auto lettered = [&](const std::optional<std::vector<dto::TipeSoal1Option>>& options) {
    const auto& list = List(options);
    for (std::size_t i = 0; i < list.size(); ++i)
      rows.Add(OrUUID(list[i].id), full(list[i].literal), list[i].is_correct, Label(i), true);
  };

  switch (tipe) {
    case kPilihanGanda:
      s.absolute_eval = true;
      lettered(r.tipe_soal_1.options);
      break;
    case kEsay:
      s.absolute_eval = false;
      s.paper_answer = r.tipe_soal_2.paper_answer;
      s.supports = WriteSupports({{std::string(kSupportRefEsay), r.tipe_soal_2.reference}});
      break;
    case kListening:
      s.absolute_eval = true;
      s.supports = WriteSupports({{std::string(kSupportDirectionAudio), r.tipe_soal_3.direction},
                                  {std::string(kSupportListeningAudio), ReverseAssetPath(r.tipe_soal_3.audio, base_url_)}});
      lettered(r.tipe_soal_3.options);
      break;
    case kPilihanGandaKomplek: lettered(r.tipe_soal_4.options); break;
    case kMenjodohkan:
      for (const auto& p : List(r.tipe_soal_5.pairs))
        rows.Add(OrUUID(p.id), WritePair({OrULID(p.left_id), full(p.left)}, {OrULID(p.right_id), full(p.right)}), true,
                 "", true);
      break;
    case kIsianSingkat:
      s.case_sensitive = r.tipe_soal_6.case_sensitive;
      rows.Add(OrUUID(r.tipe_soal_6.answer_id), WriteAnswers(r.tipe_soal_6.answers), true, "", false);
      break;
    case kMengurutkan: {
      std::vector<IdTextData> items;
      for (const auto& it : List(r.tipe_soal_7.items)) items.push_back({OrULID(it.id), full(it.text)});
      rows.Add(OrUUID(r.tipe_soal_7.answer_id), WriteOrdering(items), true, "", false);
      break;
    }
    case kBenarSalah: {
      std::optional<std::vector<IdTextRightData>> items;
      if (r.tipe_soal_8.items) {
        items.emplace();
        for (const auto& it : *r.tipe_soal_8.items) items->push_back({OrULID(it.id), replaced(it.text), it.right});
      }
      rows.Add(OrUUID(r.tipe_soal_8.answer_id), WriteStatements(items), true, "", false);
      break;
    }
    case kSetujuTidak: {
      s.absolute_eval = false;
      std::optional<std::vector<IdTextData>> items;
      if (r.tipe_soal_9.items) {
        items.emplace();
        for (const auto& it : *r.tipe_soal_9.items) items->push_back({OrULID(it.id), it.text});
      }
      rows.Add(OrUUID(r.tipe_soal_9.answer_id), WriteIdTextList(items), true, "", false);
      break;
    }
    case kMenjodohkanMany: {
      const auto& b = r.tipe_soal_10;
      const auto& pair_ids = List(b.answer_pair_ids);
      const auto& pairs = List(b.pairs);
      // An empty id entry would give a row without a key: it gets a new one.
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& p = pairs[i];
        std::string id = i < pair_ids.size() ? pair_ids[i] : std::string();
        rows.Add(OrUUID(id),
                 WritePair({OrULID(p.left_id), replaced(p.left)}, {OrULID(p.right_id), replaced(p.right)}), true, "",
                 true);
      }
      const auto& wd_ids = List(b.answer_wd_ids);
      const auto& distractors = List(b.codomains_no_domains);
      for (std::size_t j = 0; j < distractors.size(); ++j) {
        std::string id = j < wd_ids.size() ? wd_ids[j] : std::string();
        rows.Add(OrUUID(id), WriteDistractor({OrULID(distractors[j].id), full(distractors[j].text)}), true, "", true);
      }
      break;
    }
    case kMatrixText:
    case kMatrixCheckbox: {
      FillableData m;
      const auto& header = List(matrix_block.header);
      const auto& body = List(matrix_block.matrix);
      m.x_size = static_cast<int>(header.size());
      m.y_size = 1 + static_cast<int>(body.size());
      auto put_row = [&](int row, const std::vector<IdTextData>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c)
          m.data[MatrixKey(row, static_cast<int>(c))] = {cells[c].id, cells[c].text, row > 0 && c > 0};
      };
      put_row(0, header);
      for (std::size_t y = 0; y < body.size(); ++y) put_row(static_cast<int>(y) + 1, body[y]);
      rows.Add(OrUUID(matrix_block.answer_id), WriteFillable(m), true, "", false);
      break;
    }
    case kGroupping: {
      FillDestaHeadGroup g;
      const auto& header = List(matrix_block.header);
      const auto& body = List(matrix_block.matrix);
      for (std::size_t i = 0; i < header.size(); ++i) g.header[std::to_string(i)] = header[i].text;
      for (std::size_t i = 0; i < body.size(); ++i) {
        auto& group = g.groups[std::to_string(i)];
        for (const auto& item : body[i]) group[OrULID(item.id)] = item.text;
      }
      rows.Add(OrUUID(matrix_block.answer_id), WriteGrouping(g), true, "", false);
      break;
    }
    case kBlankSpace: {
      std::vector<TipeSoal14Place> places;
      for (const auto& p : List(r.tipe_soal_14.places)) places.push_back({util::NewUUID(), p.text, p.fillable});
      rows.Add(OrUUID(r.tipe_soal_14.answer_id), WriteBlanks(places), true, "", false);
      break;
    }
    case kImageLabeling:
      for (const auto& p : List(r.tipe_soal_16.pointers)) {
        TipeSoal16Pointer stored = p;
        stored.id = OrUUID(p.id);
        stored.pair_id = OrUUID(p.pair_id);
        rows.Add(stored.id, WritePointer(stored), true, "", false);
      }
      break;
  }
  return res;
}

}  // namespace collection
