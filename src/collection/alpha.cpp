/*
 * Turns one editor record into a question row and its option rows. Get fills the common columns,
 * then builds a Mapping on the result, and CallForType runs the function for the question type.
 * That function sets the question text, may override the common columns, and adds rows through
 * RowBuilder. The order matters: the question's id must exist before the Mapping, and the defaults
 * must be set before the type's function.
 */
#include "collection/alpha.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "domain/soal_form.hpp"
#include "collection/by_type.hpp"
#include "domain/tipe_soal.hpp"
#include "helper/format_hot.hpp"
#include "util/ids.hpp"
#include "util/time.hpp"

namespace collection {

namespace {

// Stored texts contain this exact mark, so whatever reads them has to know the same spelling.
constexpr std::string_view kPlaceholder = "{{.BaseURL}}";
// Serves both as the smallest distance between two creation times and as the length of the pause
// after a row.
constexpr auto kRowGap = std::chrono::microseconds(10);

// A given id is kept, so a row that is edited keeps its key; only an empty one is replaced.
std::string OrUUID(const std::string& id) { return id.empty() ? util::NewUUID() : id; }
// Item ids reach the participant with the items, which are shuffled: ids made
// in order would give the order, the pairs and the groups of the key away.
std::string OrULID(const std::string& id) { return id.empty() ? util::NewRandomULID() : id; }

// Removes every "<asset base>/wormhole/" prefix, leaving the storage path.
std::string ReverseAssetPath(std::string_view text, std::string_view base) {
  // The prefix is never empty, even with an empty base, so each hit moves the search forward. With
  // base "B", "B/wormhole/a/b.mp3" becomes "a/b.mp3".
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

// Position 0 gives "A", 25 gives "Z" and 26 gives an empty label.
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
  // The row list is held by reference and must outlive the builder; the question id is the
  // builder's own copy.
  RowBuilder(std::string soal_id, std::vector<domain::JawabanSoal>& rows) : soal_id_(std::move(soal_id)), rows_(rows) {}

  void Add(std::string id, std::string text, bool correct, std::string label, bool pause) {
    util::Time created = util::Now();
    // If the last row was made at 100 microseconds and the clock now reads 103, this row gets 110.
    if (last_ && created < *last_ + kRowGap) created = *last_ + kRowGap;
    last_ = created;
    // The creation time may have been pushed ahead of the clock, and a row must not look updated
    // before it was created.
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
    // Lets the clock move past the gap before the next row. The order itself does not depend on
    // it, because of the correction above.
    if (pause) std::this_thread::sleep_for(kRowGap);
  }

 private:
  std::string soal_id_;
  std::vector<domain::JawabanSoal>& rows_;
  // Empty until the first row, which therefore takes the clock's time unchanged.
  std::optional<util::Time> last_;
};

// Lets callers loop over an absent list as over an empty one. The empty list is static because a
// reference to it is returned.
template <class T>
const std::vector<T>& List(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> empty;
  return list ? *list : empty;
}

// One editor record's question text and option rows, one function per
// question type; the common columns are set before.
class Mapping {
 public:
  // Keeps references to the record, the base URL and the result, so all three must outlive the
  // mapping. The question id is copied into the row builder here; an id set later would not reach
  // the option rows.
  Mapping(const dto::CreateSoalReq& req, const std::string& base_url, AlphaResult& res)
      : r_(req), base_url_(base_url), s_(res.soal), rows_(res.soal.id, res.jawabans) {}

  // Absolute evaluation is fixed to true, whatever the record asked for.
  void GetQuestionType01() {
    s_.pertanyaan = Full(r_.tipe_soal_1.question);
    s_.absolute_eval = true;
    Lettered(r_.tipe_soal_1.options);
  }

  // An essay has no option rows: its reference answer goes into the supports document. The paper
  // flag from the record replaces the default of false.
  void GetQuestionType02() {
    s_.pertanyaan = Full(r_.tipe_soal_2.question);
    s_.absolute_eval = false;
    s_.paper_answer = r_.tipe_soal_2.paper_answer;
    s_.supports = domain::WriteSupports({{std::string(domain::kSupportRefEsay), r_.tipe_soal_2.reference}});
  }

  void GetQuestionType03() {
    s_.pertanyaan = Full(r_.tipe_soal_3.question);
    s_.absolute_eval = true;
    // Both entries are written even when empty. The audio link is cut down to its storage path,
    // while the direction is stored as it came.
    s_.supports =
        domain::WriteSupports({{std::string(domain::kSupportDirectionAudio), r_.tipe_soal_3.direction},
                               {std::string(domain::kSupportListeningAudio),
                                ReverseAssetPath(r_.tipe_soal_3.audio, base_url_)}});
    Lettered(r_.tipe_soal_3.options);
  }

  // Leaves absolute_eval alone, so the record's own choice, set in Get, remains.
  void GetQuestionType04() {
    s_.pertanyaan = Full(r_.tipe_soal_4.question);
    Lettered(r_.tipe_soal_4.options);
  }

  // Each pair is a row of its own, holding both sides. The sides get separate ids, so an answer
  // can be matched by id without revealing which belong together.
  void GetQuestionType05() {
    s_.pertanyaan = Full(r_.tipe_soal_5.question);
    for (const auto& p : List(r_.tipe_soal_5.pairs))
      rows_.Add(OrUUID(p.id), domain::WritePair({OrULID(p.left_id), Full(p.left)}, {OrULID(p.right_id), Full(p.right)}),
                true, "", true);
  }

  // All accepted answers share one row, and the record decides on case sensitivity in place of the
  // default true.
  void GetQuestionType06() {
    s_.pertanyaan = Full(r_.tipe_soal_6.question);
    s_.case_sensitive = r_.tipe_soal_6.case_sensitive;
    rows_.Add(OrUUID(r_.tipe_soal_6.answer_id), domain::WriteAnswers(r_.tipe_soal_6.answers), true, "", false);
  }

  // One row holds the items in the editor's order, which is the key. This is why new item ids must
  // not rise with the position.
  void GetQuestionType07() {
    s_.pertanyaan = Full(r_.tipe_soal_7.question);
    std::vector<domain::IdTextData> items;
    for (const auto& it : List(r_.tipe_soal_7.items)) items.push_back({OrULID(it.id), Full(it.text)});
    rows_.Add(OrUUID(r_.tipe_soal_7.answer_id), domain::WriteOrdering(items), true, "", false);
  }

  // An absent list is passed on as absent, not as an empty one. Statements get the placeholder but
  // not the FormatHot step.
  void GetQuestionType08() {
    s_.pertanyaan = Full(r_.tipe_soal_8.question);
    std::optional<std::vector<domain::IdTextRightData>> items;
    if (r_.tipe_soal_8.items) {
      items.emplace();
      for (const auto& it : *r_.tipe_soal_8.items) items->push_back({OrULID(it.id), Replaced(it.text), it.right});
    }
    rows_.Add(OrUUID(r_.tipe_soal_8.answer_id), domain::WriteStatements(items), true, "", false);
  }

  // Always evaluated non-absolutely. The item texts are stored exactly as sent, and an absent list
  // stays absent.
  void GetQuestionType09() {
    s_.pertanyaan = Full(r_.tipe_soal_9.question);
    s_.absolute_eval = false;
    std::optional<std::vector<domain::IdTextData>> items;
    if (r_.tipe_soal_9.items) {
      items.emplace();
      for (const auto& it : *r_.tipe_soal_9.items) items->push_back({OrULID(it.id), it.text});
    }
    rows_.Add(OrUUID(r_.tipe_soal_9.answer_id), domain::WriteIdTextList(items), true, "", false);
  }

  // Pairs come first, then the right-hand entries without a partner, so creation times keep that
  // order. Row ids lie in separate lists and are matched by position: with three pairs and two
  // ids, the third pair gets a new id.
  void GetQuestionType10() {
    const auto& b = r_.tipe_soal_10;
    s_.pertanyaan = Full(b.question);
    const auto& pair_ids = List(b.answer_pair_ids);
    const auto& pairs = List(b.pairs);
    // An empty id entry would give a row without a key: it gets a new one.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto& p = pairs[i];
      std::string id = i < pair_ids.size() ? pair_ids[i] : std::string();
      rows_.Add(OrUUID(id),
                domain::WritePair({OrULID(p.left_id), Replaced(p.left)}, {OrULID(p.right_id), Replaced(p.right)}),
                true, "", true);
    }
    const auto& wd_ids = List(b.answer_wd_ids);
    const auto& distractors = List(b.codomains_no_domains);
    for (std::size_t j = 0; j < distractors.size(); ++j) {
      std::string id = j < wd_ids.size() ? wd_ids[j] : std::string();
      rows_.Add(OrUUID(id), domain::WriteDistractor({OrULID(distractors[j].id), Full(distractors[j].text)}), true, "",
                true);
    }
  }

  void GetQuestionType11() { Matrix(r_.tipe_soal_11); }
  void GetQuestionType12() { Matrix(r_.tipe_soal_12); }

  // Types 11 and 12: a grid whose first row is the header.
  void Matrix(const dto::TipeSoal11& block) {
    // The question text goes in unchanged, without placeholder or formatting.
    s_.pertanyaan = block.question;
    domain::FillableData m;
    const auto& header = List(block.header);
    const auto& body = List(block.matrix);
    // The width follows the header and the height counts it as a row: three header cells and two
    // body rows give 3 by 3.
    m.x_size = static_cast<int>(header.size());
    m.y_size = 1 + static_cast<int>(body.size());
    auto put_row = [&](int row, const std::vector<domain::IdTextData>& cells) {
      // The flag is true only outside the header row and the first column, so a 3 by 3 grid has
      // four such cells.
      for (std::size_t c = 0; c < cells.size(); ++c)
        m.data[domain::MatrixKey(row, static_cast<int>(c))] = {cells[c].id, cells[c].text, row > 0 && c > 0};
    };
    put_row(0, header);
    for (std::size_t y = 0; y < body.size(); ++y) put_row(static_cast<int>(y) + 1, body[y]);
    rows_.Add(OrUUID(block.answer_id), domain::WriteFillable(m), true, "", false);
  }

  // Headers and groups are keyed by the same column number written as text, so header "0" belongs
  // to group "0". Within a group an item's id is the key, and a repeated id keeps the last text.
  void GetQuestionType13() {
    const auto& block = r_.tipe_soal_13;
    s_.pertanyaan = block.question;
    domain::FillDestaHeadGroup g;
    const auto& header = List(block.header);
    const auto& body = List(block.matrix);
    for (std::size_t i = 0; i < header.size(); ++i) g.header[std::to_string(i)] = header[i].text;
    for (std::size_t i = 0; i < body.size(); ++i) {
      auto& group = g.groups[std::to_string(i)];
      for (const auto& item : body[i]) group[OrULID(item.id)] = item.text;
    }
    rows_.Add(OrUUID(block.answer_id), domain::WriteGrouping(g), true, "", false);
  }

  // Places get a new id at each mapping, also when an existing question is saved again; their
  // order and texts stay as sent.
  void GetQuestionType14() {
    s_.pertanyaan = r_.tipe_soal_14.question;
    std::vector<domain::TipeSoal14Place> places;
    for (const auto& p : List(r_.tipe_soal_14.places)) places.push_back({util::NewUUID(), p.text, p.fillable});
    rows_.Add(OrUUID(r_.tipe_soal_14.answer_id), domain::WriteBlanks(places), true, "", false);
  }

  // The question column holds a document with text and image together. Every pointer becomes a row
  // whose key equals the id inside its document, so the ids are filled in on a copy first.
  void GetQuestionType16() {
    s_.pertanyaan = domain::WriteTipeSoal16Question({r_.tipe_soal_16.question, Replaced(r_.tipe_soal_16.image)});
    for (const auto& p : List(r_.tipe_soal_16.pointers)) {
      domain::TipeSoal16Pointer stored = p;
      stored.id = OrUUID(p.id);
      stored.pair_id = OrUUID(p.pair_id);
      rows_.Add(stored.id, domain::WritePointer(stored), true, "", false);
    }
  }

 private:
  std::string Replaced(std::string_view text) const { return ReplaceBaseURL(text, base_url_); }
  // The address is replaced first, so the formatter works on text that already holds the
  // placeholder.
  std::string Full(std::string_view text) const { return helper::FormatHot(ReplaceBaseURL(text, base_url_)); }

  void Lettered(const std::optional<std::vector<dto::TipeSoal1Option>>& options) {
    const auto& list = List(options);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string& id = list[i].id;
      // An id reserved for this question type is treated as missing and replaced by a new one. The
      // test reads the question's type, which Get has set before.
      rows_.Add(OrUUID(domain::ReservedOptionId(s_.tipe_soal, id) ? std::string() : id), Full(list[i].literal),
                list[i].is_correct, Label(i), true);
    }
  }

  const dto::CreateSoalReq& r_;
  const std::string& base_url_;
  domain::Soal& s_;
  RowBuilder rows_;
};

}  // namespace

// The empty base must leave early: an empty search text matches at every position without
// advancing, and the loop would never end. With base "B", "xBy" becomes "x{{.BaseURL}}y".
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
  // Type 15 is a known type but has no mapping here, so it leaves like an unknown one, before an
  // id is made.
  if (!IsTipeSoal(tipe) || tipe == kPilihanGandaCitra) return {};

  AlphaResult res;
  Soal& s = res.soal;
  s.id = OrUUID(r.id);
  s.created_at = util::Now();
  s.updated_at = util::Now();
  s.banksoal_id = r.banksoal_id;
  // An empty id leaves the column unset instead of storing an empty reference.
  if (!r.competence_item_id.empty()) s.competence_item_id = r.competence_item_id;
  s.tipe_soal = tipe;
  s.layout = r.layout;
  s.sequence = 0;
  // These are defaults that the type's function may replace, so they have to stand before
  // CallForType.
  s.case_sensitive = true;
  s.absolute_eval = r.absolute_eval;
  s.paper_answer = false;

  Mapping m(r, base_url_, res);
  CallForType(tipe, m);
  return res;
}

}  // namespace collection
