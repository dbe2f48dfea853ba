/*
 * Turns a participant's answer rows into entries for the exam page, joining each row to its
 * question and that question's options. The constructor indexes questions by id and options by
 * question, and Get then walks the rows in order and passes each to Present, which picks a layout
 * by question type. Present fills two things: the current answer, as text or decoded JSON, and the
 * choices, which the layout helpers rebuild field by field from the stored option texts. Get
 * leaves the indexes and rows as they are, so it can be called again and shuffles afresh each
 * time.
 */
#include "collection/delta.hpp"

#include <unordered_map>

#include "domain/soal_form.hpp"
#include "domain/tipe_soal.hpp"
#include "helper/storage.hpp"
#include "util/random.hpp"
#include "util/student_answer.hpp"
#include "util/text.hpp"

namespace collection {
namespace {

using util::Json;

// Callers test the kind of the result before using it: Decoded looks for a discarded value, while
// Essay only asks for an object, which a discarded value is not.
Json Parse(std::string_view text) { return util::ParseJson(text); }

// The stored answer decoded as a list or an object; null when it is not one.
Json Decoded(const std::optional<std::string>& jawab, bool list) {
  if (!jawab) return nullptr;
  Json j = Parse(*jawab);
  // The outer kind must match what the type stores: with list true, "[]" passes and "{}" becomes
  // null; with list false it is the other way round.
  if (j.is_discarded() || (list ? !j.is_array() : !j.is_object())) return nullptr;
  return j;
}

Json IdText(const std::string& id, const std::string& text) { return Json{{"id", id}, {"text", text}}; }

Json Shuffled(Json list) {
  std::vector<Json> items(list.begin(), list.end());
  // Starting from an explicit array makes an empty list come back as [] and not as null.
  Json out = Json::array();
  for (auto& it : util::Shuffle(items)) out.push_back(std::move(it));
  return out;
}

// Owns its rows, questions and options, but holds the storage helper by reference, so that helper
// must outlive the object.
class deltaCollection final : public DeltaCollection {
 public:
  deltaCollection(std::vector<domain::JawabanPeserta> rows, std::vector<domain::Soal> questions,
                  std::vector<domain::JawabanSoal> options, bool acak_opsi, const helper::StorageHelper& storage,
                  std::string base_url)
      : rows_(std::move(rows)), acak_opsi_(acak_opsi), storage_(storage), base_url_(std::move(base_url)) {
    // If a question id is given twice, the later question replaces the earlier one.
    for (auto& q : questions) soalById_.insert_or_assign(q.id, std::move(q));
    // Options keep the order they were given in. FirstText relies on this, because it takes the
    // front option as the one holding the whole key.
    for (auto& o : options) optionsBySoal_[o.soal_id].push_back(std::move(o));
  }

  std::vector<dto::DeltaAnswer> Get() override {
    std::vector<dto::DeltaAnswer> out;
    out.reserve(rows_.size());
    for (const auto& row : rows_) {
      auto q = soalById_.find(row.soal_id);
      // A row whose question was not passed in is dropped, so the result can be shorter than the
      // list of rows.
      if (q == soalById_.end()) continue;
      auto o = optionsBySoal_.find(row.soal_id);
      // A lasting empty list lets opts be a reference in both cases, so a question without options
      // needs no special path and the others are not copied.
      static const std::vector<domain::JawabanSoal> kNone;
      const auto& opts = o == optionsBySoal_.end() ? kNone : o->second;

      dto::DeltaAnswer a;
      a.id = row.id;
      a.answered = row.answered;
      a.ragu = row.ragu_ragu;
      a.paper_code = row.paper_code.value_or("");
      a.question.id = q->second.id;
      a.question.question = Expand(q->second.pertanyaan);
      a.question.tipe_soal = q->second.tipe_soal;
      a.question.layout = q->second.layout;
      a.question.paper_answer = q->second.paper_answer;
      a.question.supports = GetQuestionSupports(q->second, storage_);
      // Present receives the answer as util::ReadableAnswer returns it for this type, not the raw
      // column, and writes the answer and choices straight into a.
      Present(q->second.tipe_soal, util::ReadableAnswer(row.jawab, q->second.tipe_soal), opts, a);
      out.push_back(std::move(a));
    }
    return out;
  }

 private:
  std::string Expand(std::string_view text) const { return util::TemplateReplace(text, {{"BaseURL", base_url_}}); }

  std::string OptionText(const domain::JawabanSoal& o, bool expand) const {
    // An option with no text reads as empty. The reference avoids a copy until the return.
    const std::string& t = o.text_jawaban ? *o.text_jawaban : kEmpty;
    return expand ? Expand(t) : t;
  }

  // The first option row's text (the one holding the whole key), expanded
  // or as stored.
  std::string FirstText(const std::vector<domain::JawabanSoal>& opts, bool expand) const {
    return opts.empty() ? std::string() : OptionText(opts.front(), expand);
  }

  // Choices of types 1, 3, 4 and 15: id and text only, never the correct
  // flag or the label mark.
  Json Choices(const std::vector<domain::JawabanSoal>& opts, bool expand, bool shuffle) const {
    Json list = Json::array();
    for (const auto& o : opts) list.push_back(Json{{"id", o.id}, {"text_jawaban", OptionText(o, expand)}});
    // Only types 1 and 4 pass the schedule's shuffle setting here; types 3 and 15 pass false and
    // keep the stored order.
    return shuffle ? Shuffled(std::move(list)) : list;
  }

  // Left and right items mixed in a random order; the pairing stays here.
  Json MatchingItems(const std::vector<domain::JawabanSoal>& opts, bool many) const {
    Json list = Json::array();
    for (const auto& o : opts) {
      // Placeholders are replaced in the stored text before it is read into entries, so the id and
      // text taken below are already expanded.
      auto entries = domain::ReadMatchEntries(OptionText(o, true));
      if (!entries) continue;
      auto item = [](const domain::IdTextData& e, bool pos, bool choose) {
        return Json{{"key", e.id}, {"text", e.text}, {"pos", pos}, {"choose", choose}};
      };
      // A single entry is an extra right-hand item with no partner. Two entries are a pair, left
      // first. An option with another number of entries adds nothing.
      if (entries->size() == 1) {
        list.push_back(item((*entries)[0], false, true));
      } else if (entries->size() == 2) {
        list.push_back(item((*entries)[1], false, true));
        // For a pair (L, R) the list gets R with choose true, then L with choose false. The left
        // item's pos is true for type 10 and false for type 5.
        list.push_back(item((*entries)[0], many, false));
      }
    }
    // Needed whatever the shuffle setting says: before it, each right item stands directly in
    // front of its own left partner.
    return Shuffled(std::move(list));
  }

  static Json Matrix(const std::string& text) {
    auto m = domain::ReadFillable(text);
    // An unreadable matrix still goes out with all three members, as a grid of 0 by 0.
    if (!m) return Json{{"x_size", 0}, {"y_size", 0}, {"data", Json::object()}};
    Json data = Json::object();
    for (int r = 0; r < m->y_size; ++r)
      for (int c = 0; c < m->x_size; ++c) {
        auto key = domain::MatrixKey(r, c);
        auto it = m->data.find(key);
        // Each cell of the grid gets a member, row by row. A fillable cell's text is its answer,
        // so it is blanked; a cell absent from the data is blank too. The two look alike here, but
        // the starting answer built in gama.cpp has members for the fillable cells only.
        data[key] = (it == m->data.end() || it->second.fillable) ? std::string() : it->second.text;
      }
    return Json{{"x_size", m->x_size}, {"y_size", m->y_size}, {"data", std::move(data)}};
  }

  static Json Groups(const std::string& text) {
    auto g = domain::ReadGrouping(text);
    if (!g) return Json{{"header", Json::object()}, {"groups", Json::array()}};
    Json header = Json::object();
    for (const auto& [k, v] : g->header) header[k] = v;
    Json items = Json::array();
    // Groups are looked up by header position: with two headers, only groups "0" and "1" are read.
    // Their items land in one flat list without the group number, so two items in "0" and one in
    // "1" give three items, which are then shuffled.
    for (std::size_t i = 0; i < g->header.size(); ++i) {
      auto grp = g->groups.find(std::to_string(i));
      if (grp == g->groups.end()) continue;
      for (const auto& [id, t] : grp->second) items.push_back(IdText(id, t));
    }
    return Json{{"header", std::move(header)}, {"groups", Shuffled(std::move(items))}};
  }

  static Json Sentence(const std::string& text) {
    auto places = domain::ReadBlanks(text);
    Json sentence = Json::object();
    Json list = Json::array();
    if (places) {
      for (std::size_t i = 0; i < places->size(); ++i) {
        const auto& p = (*places)[i];
        // A fixed place shows its id, which the page can look up in the places list; a fillable
        // one shows an empty text. With a fixed place a and then a fillable place b, sentence is
        // {"0":"a","1":""}. Place b is still in the shuffled list, but its position is not told.
        sentence[std::to_string(i)] = p.fillable ? std::string() : p.id;
        list.push_back(Json{{"id", p.id}, {"text", p.text}, {"fillable", p.fillable}});
      }
    }
    return Json{{"sentence", std::move(sentence)}, {"places", Shuffled(std::move(list))}};
  }

  static Json Pointers(const std::vector<domain::JawabanSoal>& opts) {
    Json pointers = Json::array(), options = Json::array();
    for (const auto& o : opts) {
      auto p = domain::ReadPointer(o.text_jawaban.value_or(""));
      if (!p) continue;
      pointers.push_back(Json{{"id", p->pair_id}, {"x", p->x}, {"y", p->y}});
      options.push_back(IdText(o.id, p->content));
    }
    // The two lists are filled in step, so pointer n would belong to option n. Shuffling them
    // separately breaks that link.
    return Json{{"pointers", Shuffled(std::move(pointers))}, {"options", Shuffled(std::move(options))}};
  }

  Json Essay(const std::optional<std::string>& jawab) const {
    // With no stored answer this is a null value, so the object test below fails and the page gets
    // an empty text and two empty lists.
    Json stored = jawab ? Parse(*jawab) : Json();
    Json text = "";
    Json images = Json::array();
    Json urls = Json::array();
    if (stored.is_object()) {
      auto t = stored.find("text");
      if (t != stored.end() && t->is_string()) text = *t;
      auto im = stored.find("images");
      if (im != stored.end() && im->is_array()) {
        for (const auto& e : *im) {
          if (!e.is_object()) continue;
          // An image entry with a missing or non-text id or path is kept with an empty value in
          // its place; only entries that are not objects are left out.
          std::string id = e.contains("id") && e["id"].is_string() ? e["id"].get<std::string>() : "";
          std::string path = e.contains("text") && e["text"].is_string() ? e["text"].get<std::string>() : "";
          images.push_back(IdText(id, path));
          // The same image goes out twice under one id: in images with the path as stored, and in
          // urls with the address to show. Both lists are filled together, so they have equal
          // length and order.
          urls.push_back(IdText(id, storage_.GetAssetURL(path)));
        }
      }
    }
    return Json{{"urls", std::move(urls)}, {"jawab", Json{{"text", std::move(text)}, {"images", std::move(images)}}}};
  }

  void Present(std::int64_t type, const std::optional<std::string>& jawab,
               const std::vector<domain::JawabanSoal>& opts, dto::DeltaAnswer& a) const {
    // For types whose answer is plain text, the answer is sent as a JSON string without being
    // parsed, and a missing one as an empty string.
    const Json stored_text = jawab ? Json(*jawab) : Json("");
    Json& qa = a.question.qanswers;
    // Set before the switch so that types without choices (2, 6 and unknown ones), and types 7 to
    // 9 when their text does not read, send [] and not null.
    qa = Json::array();
    switch (type) {
      case domain::kPilihanGanda:
        a.jawab = stored_text;
        qa = Choices(opts, true, acak_opsi_);
        break;
      case domain::kEsay:
        a.jawab = Essay(jawab);
        break;
      case domain::kListening:
        a.jawab = stored_text;
        qa = Choices(opts, true, false);
        break;
      case domain::kPilihanGandaKomplek:
        a.jawab = Decoded(jawab, true);
        qa = Choices(opts, true, acak_opsi_);
        break;
      case domain::kMenjodohkan:
      case domain::kMenjodohkanMany:
        a.jawab = Decoded(jawab, true);
        qa = MatchingItems(opts, type == domain::kMenjodohkanMany);
        break;
      case domain::kIsianSingkat:
        a.jawab = stored_text;
        break;
      case domain::kMengurutkan: {
        a.jawab = Decoded(jawab, false);
        if (auto items = domain::ReadOrdering(FirstText(opts, true))) {
          for (const auto& it : *items) qa.push_back(IdText(it.id, it.text));
          // The stored order is the key of this type, so the items are shuffled even when the
          // schedule does not ask for shuffled options.
          qa = Shuffled(std::move(qa));
        }
        break;
      }
      case domain::kBenarSalah: {
        a.jawab = Decoded(jawab, false);
        if (auto st = domain::ReadStatements(FirstText(opts, true)))
          for (const auto& s : *st) qa.push_back(IdText(s.id, s.text));
        break;
      }
      case domain::kSetujuTidak: {
        a.jawab = Decoded(jawab, false);
        if (auto st = domain::ReadIdTextList(FirstText(opts, true)))
          for (const auto& s : *st) qa.push_back(IdText(s.id, s.text));
        break;
      }
      case domain::kMatrixText:
      case domain::kMatrixCheckbox:
        a.jawab = Decoded(jawab, false);
        qa = Matrix(FirstText(opts, false));
        break;
      case domain::kGroupping:
        a.jawab = Decoded(jawab, false);
        qa = Groups(FirstText(opts, false));
        break;
      case domain::kBlankSpace:
        a.jawab = Decoded(jawab, false);
        qa = Sentence(FirstText(opts, false));
        break;
      case domain::kPilihanGandaCitra:
        a.jawab = stored_text;
        qa = Choices(opts, false, false);
        break;
      case domain::kImageLabeling:
        a.jawab = Decoded(jawab, false);
        qa = Pointers(opts);
        break;
      default:
        a.jawab = "";
        break;
    }
  }

  // Gives OptionText a lasting object to refer to; a temporary in its place would force a copy of
  // each option text.
  inline static const std::string kEmpty;
  std::vector<domain::JawabanPeserta> rows_;
  std::unordered_map<std::string, domain::Soal> soalById_;
  std::unordered_map<std::string, std::vector<domain::JawabanSoal>> optionsBySoal_;
  bool acak_opsi_;
  const helper::StorageHelper& storage_;
  std::string base_url_;
};

}  // namespace

std::map<std::string, std::string> GetQuestionSupports(const domain::Soal& question,
                                                       const helper::StorageHelper& storage) {
  std::map<std::string, std::string> out;
  if (!question.supports) return out;
  // The two supports are fetched by name, not by looping and filtering, so a new key in the stored
  // supports stays out of the result until it is added here.
  auto all = domain::ReadSupports(*question.supports);
  if (auto it = all.find(std::string(domain::kSupportListeningAudio)); it != all.end())
    out.emplace(it->first, storage.GetAssetURL(it->second));
  if (auto it = all.find(std::string(domain::kSupportDirectionAudio)); it != all.end()) out.emplace(it->first, it->second);
  return out;
}

// Takes the lists by value and moves them in, so a caller that no longer needs them can avoid a
// copy. The storage helper is only referred to and must live as long as the returned object.
std::unique_ptr<DeltaCollection> NewDelta(std::vector<domain::JawabanPeserta> rows, std::vector<domain::Soal> questions,
                                          std::vector<domain::JawabanSoal> options, bool acak_opsi,
                                          const helper::StorageHelper& storage, std::string asset_base_url) {
  return std::make_unique<deltaCollection>(std::move(rows), std::move(questions), std::move(options), acak_opsi,
                                           storage, std::move(asset_base_url));
}

}  // namespace collection
