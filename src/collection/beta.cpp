#include "collection/beta.hpp"

#include <charconv>
#include <map>
#include <set>
#include <string_view>

#include "domain/soal_form.hpp"
#include "domain/tipe_soal.hpp"
#include "util/json.hpp"
#include "util/student_answer.hpp"
#include "util/unicode.hpp"

namespace collection::beta {

namespace {

using util::Json;

Json Parse(const std::optional<std::string>& text) {
  if (!text) return Json();
  Json j = util::ParseJson(*text);
  return j.is_discarded() ? Json() : j;
}

// Ids and answer values are strings; anything else reads as the empty text.
std::string Str(const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }

// The member's value as text, or nullopt when the object lacks the member.
std::optional<std::string> MemberText(const Json& obj, const std::string& key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return Str(*it);
}

const std::string& FirstText(const std::vector<domain::JawabanSoal>& js) {
  static const std::string empty;
  return js.front().text_jawaban ? *js.front().text_jawaban : empty;
}

// Which way a question is scored, with the values of that way.
struct Mode {
  bool competence = false;
  double full = 0;   // F: the competence item's point
  double wrong = 0;  // WP: the wrong point of an answered row
  double unit = 0;   // U = P / M in percent mode (0 when M is 0)
  std::int64_t p = 0;
  std::int64_t m = 0;
};

CorrectionPoint Zero() { return {0, false}; }

// Single choice (types 1, 3, 15).
CorrectionPoint SingleChoice(const Mode& md, const std::vector<domain::JawabanSoal>& js,
                             const std::string& answer) {
  bool correct = false;
  for (const auto& o : js)
    if (o.correct && o.id == answer) correct = true;
  if (md.competence) return correct ? CorrectionPoint{md.full, true} : CorrectionPoint{md.wrong, false};
  if (md.m != 0 && md.p != 0 && correct) return {md.unit, true};
  return Zero();
}

// Multiple choice (type 4). An id listed twice counts once.
CorrectionPoint MultipleChoice(const Mode& md, bool absolute, const std::vector<domain::JawabanSoal>& js,
                               const Json& answer) {
  std::map<std::string, bool> is_correct;
  std::int64_t k = 0;
  for (const auto& o : js) {
    is_correct[o.id] = o.correct;
    if (o.correct) ++k;
  }
  std::int64_t c = 0, w = 0;
  std::set<std::string> seen;
  if (answer.is_array())
    for (const auto& e : answer) {
      if (!e.is_string()) continue;
      const auto id = e.get<std::string>();
      auto it = is_correct.find(id);
      if (it == is_correct.end() || !seen.insert(id).second) continue;
      ++(it->second ? c : w);
    }
  const double ratio = k ? static_cast<double>(c) / static_cast<double>(k) : 0;
  if (md.competence) {
    if (k == 0) return {md.wrong, false};
    if (c == k && w == 0) return {md.full, true};
    if (absolute) return {md.wrong, false};
    if (w == 0) return {ratio * md.full, false};
    return {md.wrong, false};
  }
  if (md.m == 0 || k == 0 || md.p == 0) return Zero();
  if (c == k && w == 0) return {md.unit, true};
  if (!absolute && w == 0 && c > 0) return {ratio * md.unit, false};
  return Zero();
}

// Short answer (type 6): equal after trimming Unicode white space, exactly or
// under simple case folding.
CorrectionPoint ShortAnswer(const Mode& md, bool case_sensitive, const std::vector<domain::JawabanSoal>& js,
                            const std::string& answer) {
  if (js.empty()) return Zero();
  const Json accepted = Parse(js.front().text_jawaban);
  const auto typed = util::TrimUnicodeSpace(answer);
  bool correct = false;
  if (accepted.is_array())
    for (const auto& e : accepted) {
      if (!e.is_string()) continue;
      const auto want = util::TrimUnicodeSpace(e.get_ref<const std::string&>());
      if (case_sensitive ? typed == want : util::EqualSimpleFold(typed, want)) {
        correct = true;
        break;
      }
    }
  if (md.competence) return correct ? CorrectionPoint{md.full, true} : CorrectionPoint{md.wrong, false};
  if (md.m != 0 && correct) return {md.unit, true};
  return Zero();
}

// The counted-parts family: S parts expected, C answered right. A question
// without scorable parts scores nothing in either mode.
CorrectionPoint Counted(const Mode& md, bool absolute, std::int64_t s, std::int64_t c) {
  if (s == 0) return Zero();
  const double ratio = static_cast<double>(c) / static_cast<double>(s);
  if (md.competence) {
    if (c == s) return {md.full, true};
    if (absolute) return {md.wrong, false};
    return {ratio * md.full, false};
  }
  if (md.m == 0) return Zero();
  if (c == s) return {md.unit, true};
  if (!absolute) return {ratio * md.unit, false};
  return Zero();
}

struct Parts {
  std::int64_t s = 0;
  std::int64_t c = 0;
};

// Types 5 and 10: key pairs left id -> right id from the options shaped
// [[left id, left], [right id, right]]; each left item of the answer is
// judged once, at its first appearance.
Parts Matching(const std::vector<domain::JawabanSoal>& js, const Json& answer) {
  std::map<std::string, std::string> key;
  for (const auto& o : js) {
    const Json j = Parse(o.text_jawaban);
    if (!j.is_array() || j.size() != 2) continue;
    const Json& l = j[0];
    const Json& r = j[1];
    if (!l.is_array() || l.empty() || !r.is_array() || r.empty()) continue;
    key[Str(l[0])] = Str(r[0]);
  }
  Parts out{static_cast<std::int64_t>(key.size()), 0};
  std::set<std::string> judged;
  if (answer.is_array())
    for (const auto& pair : answer) {
      if (!pair.is_array() || pair.size() < 2) continue;
      const auto left = Str(pair[0]);
      if (!judged.insert(left).second) continue;
      auto it = key.find(left);
      if (it != key.end() && it->second == Str(pair[1])) ++out.c;
    }
  return out;
}

// Type 7: the item id at each position "0".."S-1"; a position missing on a
// side reads as the empty text.
Parts Ordering(const std::vector<domain::JawabanSoal>& js, const Json& answer) {
  const auto key = domain::ReadOrdering(FirstText(js)).value_or(std::vector<domain::IdTextData>{});
  Parts out{static_cast<std::int64_t>(key.size()), 0};
  for (std::size_t p = 0; p < key.size(); ++p)
    if (key[p].id == MemberText(answer, std::to_string(p)).value_or("")) ++out.c;
  return out;
}

// Type 8: statement id -> the expected value.
Parts TrueFalse(const std::vector<domain::JawabanSoal>& js, const Json& answer) {
  const auto key = domain::ReadStatements(FirstText(js)).value_or(std::vector<domain::IdTextRightData>{});
  Parts out{static_cast<std::int64_t>(key.size()), 0};
  for (const auto& st : key) {
    auto got = MemberText(answer, st.id);
    if (got && *got == st.right) ++out.c;
  }
  return out;
}

// Whether `key` is the cell key "r_c" of a cell inside the matrix.
bool InsideMatrix(const std::string& key, int x_size, int y_size) {
  const auto sep = key.find('_');
  if (sep == std::string::npos) return false;
  int r = 0, c = 0;
  const char* b = key.data();
  auto [pr, er] = std::from_chars(b, b + sep, r);
  auto [pc, ec] = std::from_chars(b + sep + 1, b + key.size(), c);
  if (er != std::errc() || ec != std::errc() || pr != b + sep || pc != b + key.size()) return false;
  // Only the canonical spelling is a cell key ("01_2" is not).
  return r >= 0 && r < y_size && c >= 0 && c < x_size && domain::MatrixKey(r, c) == key;
}

// Types 11 and 12: every fillable cell inside x_size by y_size. Walks the
// stored cells rather than the whole rectangle, which gives the same cells.
Parts Matrix(const std::vector<domain::JawabanSoal>& js, const Json& answer) {
  Parts out;
  const auto m = domain::ReadFillable(FirstText(js));
  if (!m) return out;
  for (const auto& [k, cell] : m->data) {
    if (!cell.fillable || !InsideMatrix(k, m->x_size, m->y_size)) continue;
    ++out.s;
    auto got = MemberText(answer, k);
    if (got && *got == cell.text) ++out.c;
  }
  return out;
}

// Type 13: the groups "0".."H-1" (H = number of headings); each item id of
// the answer is judged once, at its first appearance.
Parts Grouping(const std::vector<domain::JawabanSoal>& js, const Json& answer) {
  Parts out;
  const auto g = domain::ReadGrouping(FirstText(js)).value_or(domain::FillDestaHeadGroup{});
  const std::size_t heads = g.header.size();
  std::set<std::string> judged;
  for (std::size_t i = 0; i < heads; ++i) {
    const auto name = std::to_string(i);
    auto group = g.groups.find(name);
    if (group != g.groups.end()) out.s += static_cast<std::int64_t>(group->second.size());
    if (!answer.is_object()) continue;
    auto listed = answer.find(name);
    if (listed == answer.end() || !listed->is_array()) continue;
    for (const auto& e : *listed) {
      if (!e.is_string()) continue;
      const auto id = e.get<std::string>();
      if (!judged.insert(id).second) continue;
      if (group != g.groups.end() && group->second.count(id)) ++out.c;
    }
  }
  return out;
}

// Type 14: place key -> the id expected in each fillable place.
Parts Blanks(const std::vector<domain::JawabanSoal>& js, const Json& answer) {
  Parts out;
  const Json key = Parse(js.front().text_jawaban);
  if (!key.is_object()) return out;
  for (auto it = key.begin(); it != key.end(); ++it) {
    const Json& place = it.value();
    if (!place.is_object()) continue;
    auto f = place.find("fillable");
    if (f == place.end() || !f->is_boolean() || !f->get<bool>()) continue;
    ++out.s;
    auto got = MemberText(answer, it.key());
    if (got && *got == MemberText(place, "id").value_or("")) ++out.c;
  }
  return out;
}

// Type 16: pointer pair id -> the id of its option row. Rows that do not hold
// a pointer with a pair id are not part of the key.
Parts ImageLabeling(const std::vector<domain::JawabanSoal>& js, const Json& answer) {
  std::map<std::string, std::string> key;
  for (const auto& o : js) {
    auto p = domain::ReadPointer(o.text_jawaban.value_or(""));
    if (p && !p->pair_id.empty()) key[p->pair_id] = o.id;
  }
  Parts out{static_cast<std::int64_t>(key.size()), 0};
  for (const auto& [pair, row] : key) {
    auto got = MemberText(answer, pair);
    if (got && *got == row) ++out.c;
  }
  return out;
}

}  // namespace

dto::TipeSoalCounter ReadPersen(const std::optional<std::string>& text) {
  dto::TipeSoalCounter out;
  const Json j = Parse(text);
  if (!j.is_object()) return out;
  for (int t = 1; t <= 16; ++t) {
    auto it = j.find(std::string(domain::TipeSoalName(t)));
    if (it != j.end() && (it->is_number_integer())) *out.ForType(t) = it->get<std::int64_t>();
  }
  return out;
}

std::int64_t MaxOfType(const domain::Banksoal& b, std::int64_t tipe) {
  switch (tipe) {
    case 1: return b.code01_max;
    case 2: return b.code02_max;
    case 3: return b.code03_max;
    case 4: return b.code04_max;
    case 5: return b.code05_max;
    case 6: return b.code06_max;
    case 7: return b.code07_max;
    case 8: return b.code08_max;
    case 9: return b.code09_max;
    case 10: return b.code10_max;
    case 11: return b.code11_max;
    case 12: return b.code12_max;
    case 13: return b.code13_max;
    case 14: return b.code14_max;
    case 15: return b.code15_max;
    case 16: return b.code16_max;
    default: return 0;
  }
}

double BetaCollection::GetCorrectionWrong() const {
  return jp_.answered ? static_cast<double>(ci_.wrong_point) : 0.0;
}

CorrectionPoint BetaCollection::GetCorrectionPoint() const {
  const std::int64_t tipe = s_.tipe_soal;
  if (tipe < 1 || tipe > 16 || tipe == domain::kEsay || tipe == domain::kSetujuTidak) return Zero();
  // A row the pupil never touched still holds the paper's starting value: a
  // shuffle of the key's own items, or a matrix of unticked cells, which can
  // match part of the key. Only what the pupil gave is scored.
  if (!jp_.answered) return Zero();

  Mode md;
  md.competence = !bks_.competence_id.value_or("").empty() && !ci_.id.empty();
  if (md.competence) {
    md.full = static_cast<double>(ci_.point);
    md.wrong = GetCorrectionWrong();
  } else {
    md.p = ReadPersen(bks_.persen).Type(tipe);
    md.m = MaxOfType(bks_, tipe);
    md.unit = md.m ? static_cast<double>(md.p) / static_cast<double>(md.m) : 0;
  }
  // A stored value over the limits of its type scores as no answer, as the
  // sheet shows it.
  const std::optional<std::string>& jawab = util::ReadableAnswer(jp_.jawab, tipe);
  const std::string answer_text = jawab.value_or("");

  switch (tipe) {
    case domain::kPilihanGanda:
    case domain::kListening:
    case domain::kPilihanGandaCitra:
      return SingleChoice(md, js_, answer_text);
    case domain::kPilihanGandaKomplek:
      return MultipleChoice(md, s_.absolute_eval, js_, Parse(jawab));
    case domain::kIsianSingkat:
      return ShortAnswer(md, s_.case_sensitive, js_, answer_text);
    default:
      break;
  }

  // The counted-parts family. Types that keep their key in the first option
  // need one; 5, 10 and 16 read every option.
  const Json answer = Parse(jawab);
  Parts parts;
  switch (tipe) {
    case domain::kMenjodohkan:
    case domain::kMenjodohkanMany:
      parts = Matching(js_, answer);
      break;
    case domain::kImageLabeling:
      parts = ImageLabeling(js_, answer);
      break;
    default:
      if (js_.empty()) return Zero();
      if (tipe == domain::kMengurutkan) parts = Ordering(js_, answer);
      else if (tipe == domain::kBenarSalah) parts = TrueFalse(js_, answer);
      else if (tipe == domain::kMatrixText || tipe == domain::kMatrixCheckbox) parts = Matrix(js_, answer);
      else if (tipe == domain::kGroupping) parts = Grouping(js_, answer);
      else if (tipe == domain::kBlankSpace) parts = Blanks(js_, answer);
      break;
  }
  return Counted(md, s_.absolute_eval, parts.s, parts.c);
}

}  // namespace collection::beta
