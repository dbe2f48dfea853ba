/*
 * Builds question and option rows from records read out of a document. Get walks the records in
 * order and picks a builder by type code; each builder makes its question first and then the
 * options that point to it. All rows draw their times from Tick, so creation times rise strictly
 * through the whole import and keep the document's order. Entries that cannot be resolved are left
 * out, while the rest of the record is kept.
 */
#include "collection/alpha_docx.hpp"

#include <algorithm>

#include "domain/soal_form.hpp"
#include "domain/tipe_soal.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace collection {
namespace {

// Lettered options run from "A" to "Z"; further options of a record are dropped.
constexpr std::size_t kMaxLettered = 26;

// Values typed into a document come with the white space editors leave
// around them, the no-break space included; they are compared without it.
std::string TrimSpace(std::string_view s) { return std::string(util::TrimUnicodeSpace(s)); }

// Only an exact "N" switches it off: an empty field or a small "n" still means absolute.
bool AbsSwitch(const helper::Soul& s) { return TrimSpace(s.Abs) != "N"; }

}  // namespace

AlphaDocxCollection::AlphaDocxCollection(std::vector<helper::Soul> souls, domain::Banksoal bks,
                                         const std::vector<domain::CompetenceItem>& items)
    : souls_(std::move(souls)), bks_(std::move(bks)) {
  // Indexed by code for the lookup in Question; when a code occurs twice, the last item wins.
  for (const auto& it : items) cmp_[it.code] = it;
}

// Readings are cut to whole microseconds, and one that is not later than the last is moved on by
// one. Three calls within microsecond 500 give 500, 501 and 502, without waiting.
util::Time AlphaDocxCollection::Tick() {
  auto now = std::chrono::time_point_cast<std::chrono::microseconds>(util::Now());
  if (now <= last_) now = std::chrono::time_point_cast<std::chrono::microseconds>(last_ + std::chrono::microseconds(1));
  last_ = now;
  return now;
}

// The competence item stays unset when with_item is false and also when the record's code is not
// in the index, so an unknown code does not stop the import.
domain::Soal AlphaDocxCollection::Question(const helper::Soul& s, int type, bool absolute, bool with_item) {
  domain::Soal q;
  q.id = util::NewUUID();
  q.banksoal_id = bks_.id;
  if (with_item) {
    auto it = cmp_.find(TrimSpace(s.Kd));
    if (it != cmp_.end()) q.competence_item_id = it->second.id;
  }
  q.tipe_soal = type;
  q.case_sensitive = true;
  q.pertanyaan = s.Qs;
  q.layout = 1;
  q.absolute_eval = absolute;
  q.sequence = 0;
  q.paper_answer = false;
  q.created_at = Tick();
  // Copied rather than read again, so a row uses one tick and starts with equal times.
  q.updated_at = q.created_at;
  return q;
}

// The question must be complete, since its id is copied here. A missing label and an empty one are
// different values, and the builders choose between them.
domain::JawabanSoal AlphaDocxCollection::Option(const domain::Soal& q, std::string text, bool correct,
                                                std::optional<std::string> label) {
  domain::JawabanSoal o;
  o.id = util::NewUUID();
  o.soal_id = q.id;
  o.text_jawaban = std::move(text);
  o.correct = correct;
  o.label_mark = std::move(label);
  o.created_at = Tick();
  o.updated_at = o.created_at;
  return o;
}

// The key is compared with the label typed in the document, while the stored letter comes from the
// position. Options typed "1" and "2" with key "2" are stored as "A" and "B", and "B" is the right
// one.
AlphaDocxCollection::Built AlphaDocxCollection::Lettered(const helper::Soul& s, int type, bool absolute,
                                                         const std::vector<std::string>& keys) {
  Built b{Question(s, type, absolute), {}};
  for (std::size_t i = 0; i < s.Ops.size() && i < kMaxLettered; ++i) {
    std::string label = TrimSpace(s.Ops[i].first);
    bool correct = std::find(keys.begin(), keys.end(), label) != keys.end();
    b.second.push_back(Option(b.first, s.Ops[i].second, correct, std::string(1, static_cast<char>('A' + i))));
  }
  return b;
}

// The whole key field is one label, so "A,B" matches neither option.
AlphaDocxCollection::Built AlphaDocxCollection::GetQuestionType01(const helper::Soul& s) {
  return Lettered(s, domain::kPilihanGanda, true, {TrimSpace(s.Kj)});
}

// Differs from type 01 only in the stored type, which AlphaCollection does not map.
AlphaDocxCollection::Built AlphaDocxCollection::GetQuestionType15(const helper::Soul& s) {
  return Lettered(s, domain::kPilihanGandaCitra, true, {TrimSpace(s.Kj)});
}

// A key "A, C" is split and trimmed to "A" and "C", and each option found in that list is marked
// right.
AlphaDocxCollection::Built AlphaDocxCollection::GetQuestionType04(const helper::Soul& s) {
  std::vector<std::string> keys;
  for (auto& k : util::Split(s.Kj, ',')) keys.push_back(TrimSpace(k));
  return Lettered(s, domain::kPilihanGandaKomplek, AbsSwitch(s), keys);
}

// The key field is the reference answer and goes to the supports document; the record's options
// are not read.
AlphaDocxCollection::Built AlphaDocxCollection::GetQuestionType02(const helper::Soul& s) {
  Built b{Question(s, domain::kEsay, false), {}};
  b.first.supports = domain::WriteSupports({{std::string(domain::kSupportRefEsay), s.Kj}});
  return b;
}

// The key pairs labels, as in "A-1,B-2": each part is looked up among the options and becomes a
// row with both texts. Options that no pair names are left out, and a repeated label keeps its
// last text.
AlphaDocxCollection::Built AlphaDocxCollection::GetQuestionType05(const helper::Soul& s) {
  Built b{Question(s, domain::kMenjodohkan, AbsSwitch(s)), {}};
  std::map<std::string, std::string> byLabel;
  for (const auto& [label, html] : s.Ops) byLabel[TrimSpace(label)] = html;
  for (const auto& part : util::Split(s.Kj, ',')) {
    auto pieces = util::Split(part, '-');
    // The part must have exactly two pieces: "A" and "A-1-2" are logged and skipped, and the other
    // pairs still count.
    if (pieces.size() != 2) {
      util::Warn(domain::Context::Background(), "[ID:1732167583] invalid length of answer for type [05] =>" + s.Qs);
      continue;
    }
    auto l = byLabel.find(TrimSpace(pieces[0])), r = byLabel.find(TrimSpace(pieces[1]));
    // A pair naming an unknown label is dropped without a log entry.
    if (l == byLabel.end() || r == byLabel.end()) continue;
    b.second.push_back(Option(b.first, domain::WritePair({util::NewUUID(), l->second}, {util::NewUUID(), r->second}),
                              true, std::string()));
  }
  return b;
}

// The comma-separated key becomes one row with all accepted answers, and its label stays unset
// rather than empty.
AlphaDocxCollection::Built AlphaDocxCollection::GetQuestionType06(const helper::Soul& s) {
  Built b{Question(s, domain::kIsianSingkat, true), {}};
  b.second.push_back(Option(b.first, domain::WriteAnswers(util::Split(s.Kj, ',')), true, std::nullopt));
  return b;
}

// The order of the options in the document is the right order, so their labels are not used.
AlphaDocxCollection::Built AlphaDocxCollection::GetQuestionType07(const helper::Soul& s) {
  Built b{Question(s, domain::kMengurutkan, AbsSwitch(s)), {}};
  std::vector<domain::IdTextData> items;
  for (const auto& op : s.Ops) items.push_back({util::NewUUID(), op.second});
  b.second.push_back(Option(b.first, domain::WriteOrdering(items), true, std::string()));
  return b;
}

// All statements go into a single row, each with its own right answer beside the text.
AlphaDocxCollection::Built AlphaDocxCollection::GetQuestionType08(const helper::Soul& s) {
  Built b{Question(s, domain::kBenarSalah, AbsSwitch(s)), {}};
  std::vector<domain::IdTextRightData> items;
  // The label is the statement's right answer; trimmed like every other label.
  for (const auto& op : s.Ops) items.push_back({util::NewUUID(), op.second, TrimSpace(op.first)});
  b.second.push_back(Option(b.first, domain::WriteStatements(items), true, std::string()));
  return b;
}

// Evaluation is fixed to non-absolute and the labels are ignored, because the items are stored
// without a right answer.
AlphaDocxCollection::Built AlphaDocxCollection::GetQuestionType09(const helper::Soul& s) {
  Built b{Question(s, domain::kSetujuTidak, false), {}};
  std::vector<domain::IdTextData> items;
  for (const auto& op : s.Ops) items.push_back({util::NewUUID(), op.second});
  b.second.push_back(Option(b.first, domain::WriteIdTextList(items), true, std::string()));
  return b;
}

// Options without a label are distractors; the others are found by label. A label may stand in
// several pairs, so the key "A-1,A-2" gives two rows that share the left text. No competence item
// is looked up for this type.
AlphaDocxCollection::Built AlphaDocxCollection::GetQuestionType10(const helper::Soul& s) {
  Built b{Question(s, domain::kMenjodohkanMany, AbsSwitch(s), false), {}};
  std::map<std::string, std::string> byLabel;
  std::vector<std::string> distractors;
  for (const auto& [label, html] : s.Ops) {
    if (TrimSpace(label).empty()) distractors.push_back(html);
    else byLabel[TrimSpace(label)] = html;
  }
  for (const auto& part : util::Split(s.Kj, ',')) {
    auto pieces = util::Split(part, '-');
    auto l = byLabel.find(TrimSpace(pieces[0]));
    // The piece count must be checked before the second piece is read. Further pieces are ignored,
    // so "A-1-x" still pairs A with 1, unlike in type 05.
    if (l == byLabel.end() || pieces.size() < 2) continue;
    auto r = byLabel.find(TrimSpace(pieces[1]));
    if (r == byLabel.end()) continue;
    b.second.push_back(Option(b.first, domain::WritePair({util::NewUUID(), l->second}, {util::NewUUID(), r->second}),
                              true, std::string()));
  }
  // Added after the pairs, so their creation times are later than those of all pairs.
  for (const auto& d : distractors)
    b.second.push_back(Option(b.first, domain::WriteDistractor({util::NewUUID(), d}), true, std::string()));
  return b;
}

// The records are not consumed, but ids and times are made anew, so a second call gives a second,
// separate set of rows.
AlphaDocxCollection::Rows AlphaDocxCollection::Get() {
  Rows out;
  for (const auto& s : souls_) {
    Built b;
    // Codes without a builder, such as those of types 3 and 11, go to the default branch and add
    // neither question nor options.
    switch (domain::TipeSoalFromCode(TrimSpace(s.Ts))) {
      case 1: b = GetQuestionType01(s); break;
      case 2: b = GetQuestionType02(s); break;
      case 4: b = GetQuestionType04(s); break;
      case 5: b = GetQuestionType05(s); break;
      case 6: b = GetQuestionType06(s); break;
      case 7: b = GetQuestionType07(s); break;
      case 8: b = GetQuestionType08(s); break;
      case 9: b = GetQuestionType09(s); break;
      case 10: b = GetQuestionType10(s); break;
      case 15: b = GetQuestionType15(s); break;
      default: continue;
    }
    out.soals.push_back(std::move(b.first));
    // Options of all questions share one list; the question id set in Option is what ties each to
    // its question.
    for (auto& o : b.second) out.jawabans.push_back(std::move(o));
  }
  return out;
}

}  // namespace collection
