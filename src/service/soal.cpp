/*
 * Keeps a bank's questions and their answer options together, between the editor form and the
 * stored rows. Create and Update pass the form through AlphaCollection, which yields one question
 * row and its option rows, and write them in a transaction; Reverse goes the other way with
 * AlphaReverseCollection. A look-up that finds nothing is recognised by an empty id in its value,
 * not by an error, so the two are checked one after the other. Update and Destroy read the old
 * question and options before writing, because the change log needs the state from before.
 */
#include "service/soal.hpp"

#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "collection/alpha.hpp"
#include "collection/alpha_reverse.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "domain/soal_form.hpp"
#include "domain/tipe_soal.hpp"
#include "helper/storage.hpp"
#include "repository/banksoal.hpp"
#include "repository/competence.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/soal.hpp"
#include "service/change_log.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace service {
namespace {

// "05 Mar 24 14:30 +0700" in the server's local zone.
std::string DisplayTime(const std::optional<util::Time>& t) {
  if (!t) return "";
  std::time_t secs = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  // localtime_r fills the caller's own tm, so requests formatting times at once do not share a
  // buffer.
  localtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%d %b %y %H:%M %z", &tm);
  // strftime returns the length without the closing zero, and 0 when the text does not fit, so
  // building from n gives an empty text in that case and does not read unset bytes.
  return std::string(buf, n);
}

// Copies a blueprint item into its list form; an item without a description gets an empty text.
dto::CompetenceItemData ItemData(const domain::CompetenceItem& i) {
  dto::CompetenceItemData d;
  d.id = i.id;
  d.code = i.code;
  d.point = i.point;
  d.wrong_point = i.wrong_point;
  d.name = i.name;
  d.description = i.description.value_or("");
  d.competence_id = i.competence_id;
  d.tipe_soal = i.tipe_soal;
  d.total_soal = i.total_soal;
  // The list never shows where the item sits in its blueprint.
  d.part = 0;
  d.index = 0;
  return d;
}

// Holds no state between calls apart from the containers and configuration given at construction;
// what a call reads stays in its local variables.
class soalService final : public SoalService {
 public:
  soalService(container::Repository repo, container::Helper helper, config::Config cfg)
      : repo_(std::move(repo)), helper_(std::move(helper)), cfg_(std::move(cfg)) {}

  // The bank is looked up first so that an unknown one ends the call before any write. The form is
  // then mapped on a copy, as req is const and its id and bank have to be replaced.
  domain::Error Create(const domain::Context& ctx, const dto::CreateSoalReq& req) override {
    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, "[ID:201222-1-117023]", tx.err);
    auto bank = repo_.BanksoalRepository->FindById(ctx, req.banksoal_id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201222-2-117023]", bank.err);
    if (bank.value.id.empty()) return util::Logged(ctx, "[ID:201222-3-117023]", "", domain::ErrBanksoalNotFound);

    dto::CreateSoalReq form = req;
    form.id.clear();  // a new question always gets a new id
    form.banksoal_id = bank.value.id;
    auto mapped = collection::AlphaCollection(form, cfg_.Server.ServerAssetURL).Get();

    // An empty id here means the mapping produced no question. The write is skipped, and the
    // commit at the end still reports success.
    if (!mapped.soal.id.empty()) {
      util::Info(ctx, "soal not empty, process save");
      if (auto err = repo_.SoalRepository->SaveTx(ctx, tx.value, mapped.soal)) {
        return util::Logged(ctx, "[ID:201222-4-117023]", err);
      }
    }
    // Options follow their question inside the same transaction. If they fail to save, the return
    // comes before Commit, so the question is not committed without them.
    if (!mapped.jawabans.empty()) {
      util::Info(ctx, "jawaban soal not empty, process save");
      if (auto err = repo_.JawabanSoalRepository->SaveAllTx(ctx, tx.value, mapped.jawabans)) {
        return util::Logged(ctx, "[ID:201222-5-117023]", err);
      }
    }
    return tx.value.Commit();
  }

  // Reads the page first, then the options and items that its questions refer to, and joins them
  // in memory through two maps keyed by question id and item id.
  domain::Result<dto::Pagination<dto::SoalData>> Index(const domain::Context& ctx, const dto::QuerySoal& q) override {
    auto bank = repo_.BanksoalRepository->FindById(ctx, q.banksoal_id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201020-1-373223]", bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;
    // Checked before the page is read, so a locked bank gives out none of its questions.
    if (bank.value.is_locked) return domain::ErrBanksoalLocked;

    auto page = repo_.SoalRepository->Paginate(ctx, q);
    if (!page.ok()) return util::Logged(ctx, "[ID:201222-6-117023]", page.err);

    std::vector<std::string> soal_ids, item_ids;
    std::unordered_set<std::string> seen_items;
    for (const auto& s : page.value.data) {
      soal_ids.push_back(s.id);
      // Questions can share an item. Three questions with items A, A and none add A once, because
      // insert reports true just for the first A.
      if (s.competence_item_id && !s.competence_item_id->empty() && seen_items.insert(*s.competence_item_id).second)
        item_ids.push_back(*s.competence_item_id);
    }

    // One query for all the page's options and one for its items.
    std::unordered_map<std::string, std::vector<domain::JawabanSoal>> options_of;
    if (!soal_ids.empty()) {
      auto opts = repo_.JawabanSoalRepository->FindBySoalIds(ctx, soal_ids);
      if (!opts.ok()) return util::Logged(ctx, "[ID:201222-7-117023]", opts.err);
      // Groups the options by question. Within a group they keep the order in which the repository
      // returned them.
      for (auto& o : opts.value) options_of[o.soal_id].push_back(std::move(o));
    }
    std::unordered_map<std::string, domain::CompetenceItem> items;
    if (!item_ids.empty()) {
      auto found = repo_.CompetenceRepository->FindItemByIds(ctx, item_ids);
      if (!found.ok()) return util::Logged(ctx, "[ID:201222-8-117023]", found.err);
      for (auto& i : found.value) items.insert_or_assign(i.id, std::move(i));
    }

    // One map serves the question texts and the options, so both are filled with the same asset
    // address.
    const std::map<std::string, std::string> base{{"BaseURL", cfg_.Server.ServerAssetURL}};
    std::vector<dto::SoalData> rows;
    rows.reserve(page.value.data.size());
    // Walks the page a second time rather than the maps, since the maps have no order and the rows
    // must come out in the page's order.
    for (const auto& s : page.value.data) {
      dto::SoalData d;
      d.id = s.id;
      d.banksoal_id = s.banksoal_id;
      d.tipe_soal = s.tipe_soal;
      d.case_sensitive = s.case_sensitive;
      d.pertanyaan = util::TemplateReplace(s.pertanyaan, base);
      d.layout = s.layout;
      d.absolute_eval = s.absolute_eval;
      d.sequence = s.sequence;
      d.paper_answer = s.paper_answer;
      d.created_at = DisplayTime(s.created_at);
      // A question without supports keeps the default. Of the entries read, just the listening
      // audio is turned into an asset URL; the others go out as stored.
      if (s.supports) d.supports = domain::ReadSupports(*s.supports);
      if (auto it = d.supports.find(std::string(domain::kSupportListeningAudio)); it != d.supports.end())
        it->second = helper_.StorageHelper->GetAssetURL(it->second);
      // With no stored options d.jawabans is left at its default and not set to an empty list.
      if (auto it = options_of.find(s.id); it != options_of.end()) {
        std::vector<dto::JawabanSoalData> js;
        js.reserve(it->second.size());
        for (const auto& o : it->second) js.push_back(dto::ToJawabanSoalData(o, base));
        d.jawabans = std::move(js);
      }
      d.competence_item_id = s.competence_item_id.value_or("");
      // When the item cannot be found, its id is still shown in the row and competence_item stays
      // at its default.
      if (auto it = items.find(d.competence_item_id); !d.competence_item_id.empty() && it != items.end())
        d.competence_item = ItemData(it->second);
      rows.push_back(std::move(d));
    }

    return page.value.WithData(std::move(rows));
  }

  // Reads the question, its bank and its options, maps the form, writes the question and then
  // reconciles the option rows one by one. The question's identity comes from the stored row, not
  // from the form.
  domain::Error Update(const domain::Context& ctx, const dto::CreateSoalReq& req) override {
    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, "[ID:201022-1-328123]", tx.err);
    auto stored = repo_.SoalRepository->FindById(ctx, req.id);
    if (!stored.ok()) return util::Logged(ctx, "[ID:201022-1-358123]", stored.err);
    // An id that matches no question has no bank either.
    domain::Banksoal bank;
    if (!stored.value.id.empty()) {
      auto b = repo_.BanksoalRepository->FindById(ctx, stored.value.banksoal_id);
      if (!b.ok()) return util::Logged(ctx, "[ID:201022-2-328123]", b.err);
      bank = std::move(b.value);
    }
    // Reached both by an unknown question id and by a question whose bank is missing; the caller
    // gets the same error for the two.
    if (bank.id.empty()) return util::Logged(ctx, "[ID:201022-3-328123]", "", domain::ErrBanksoalNotFound);
    // Read before the first write because the rows serve twice: as the old state for the change
    // log and as the list of option ids this question owns.
    auto stored_opts = repo_.JawabanSoalRepository->FindBySoalIds(ctx, {stored.value.id});
    if (!stored_opts.ok()) return util::Logged(ctx, "[ID:1733583926]", stored_opts.err);

    dto::CreateSoalReq form = req;
    // Overwriting both ids keeps a form from moving the question to another bank, whatever bank id
    // it was sent with.
    form.id = stored.value.id;
    form.banksoal_id = stored.value.banksoal_id;
    auto mapped = collection::AlphaCollection(form, cfg_.Server.ServerAssetURL).Get();

    if (!mapped.soal.id.empty()) {
      // The form carries neither the bank, the creation time nor the
      // sequence: those stay as stored, so sequence-ordered banks keep
      // their order through an edit.
      mapped.soal.banksoal_id = stored.value.banksoal_id;
      mapped.soal.created_at = stored.value.created_at;
      mapped.soal.sequence = stored.value.sequence;
      if (auto err = repo_.SoalRepository->UpdateTx(ctx, tx.value, mapped.soal)) {
        return util::Logged(ctx, "[ID:201022-4-328123]", err);
      }
      // Receives the question and options as they were read above, not the mapped ones.
      PostUpdate(ctx, repo_, stored.value, stored_opts.value);
    }

    // A mapping without options leaves the stored options as they are: none is updated and none is
    // deleted.
    if (!mapped.jawabans.empty()) {
      util::Info(ctx, "jawaban soal not empty, process update");
      // The pointers lead into stored_opts.value, which must not be changed or moved from while
      // this map is in use.
      std::unordered_map<std::string, const domain::JawabanSoal*> own;
      for (const auto& o : stored_opts.value) own.emplace(o.id, &o);
      std::unordered_set<std::string> written;
      std::vector<std::string> keep;
      // The row is a copy because its id and creation time may change here. Say the question owns
      // A and B and the form maps to A, A and C. The first A is updated, the second A is saved
      // under a new id, and C is saved with its own id if no row has it, or else with a new one. B
      // is not in keep and is deleted afterwards.
      for (auto row : mapped.jawabans) {
        auto it = own.find(row.id);
        if (it != own.end() && !written.count(row.id)) {
          row.created_at = it->second->created_at;
          if (auto err = repo_.JawabanSoalRepository->UpdateTx(ctx, tx.value, row)) {
            return util::Logged(ctx, "[ID:201022-5-328123]", err);
          }
        } else {
          // Not one of this question's options: never rewrite or move a row
          // of another question, and never write one row twice.
          if (written.count(row.id) || Taken(ctx, row.id)) Renew(row, mapped.soal.tipe_soal);
          if (auto err = repo_.JawabanSoalRepository->SaveTx(ctx, tx.value, row)) {
            return util::Logged(ctx, "[ID:201022-5-328123]", err);
          }
        }
        // Recorded after a possible Renew, so both lists hold the id the row was really stored
        // under.
        written.insert(row.id);
        keep.push_back(row.id);
      }
      // Must run after the loop. Before it, keep would lack the ids of options just added or
      // renewed, and those rows would count as surplus.
      if (auto err = repo_.JawabanSoalRepository->DeleteNotInTx(ctx, tx.value, stored.value.id, keep)) {
        return util::Logged(ctx, "[ID:1714636281]", err);
      }
    }
    return tx.value.Commit();
  }

  // The questions and options are read while they still exist, and PostDestroy gets them once the
  // delete has succeeded. A failed delete therefore reports nothing as destroyed.
  domain::Error Destroy(const domain::Context& ctx, const std::vector<std::string>& ids) override {
    auto soals = repo_.SoalRepository->FindByIds(ctx, ids);
    if (!soals.ok()) return util::Logged(ctx, "[ID:1733581739]", soals.err);
    std::vector<std::string> found_ids;
    for (const auto& s : soals.value) found_ids.push_back(s.id);
    auto opts = repo_.JawabanSoalRepository->FindBySoalIds(ctx, found_ids);
    if (!opts.ok()) return util::Logged(ctx, "[ID:]", opts.err);
    if (auto err = repo_.SoalRepository->DeleteById(ctx, ids)) return util::Logged(ctx, "[ID:201222-9-117023]", err);
    PostDestroy(ctx, repo_, std::move(soals.value), std::move(opts.value));
    return {};
  }

  // Rebuilds the form from the stored rows, then asks whether participants have answers for this
  // question of this bank.
  domain::Result<dto::CreateSoalReq> Reverse(const domain::Context& ctx, const std::string& id) override {
    auto soal = repo_.SoalRepository->FindById(ctx, id);
    if (!soal.ok()) return util::Logged(ctx, "[ID:201022-1-488123]", soal.err);
    if (soal.value.id.empty()) return domain::ErrDataNotFound;
    auto opts = repo_.JawabanSoalRepository->FindBySoalIds(ctx, {soal.value.id});
    if (!opts.ok()) return util::Logged(ctx, "[ID:201022-1-508123]", opts.err);
    auto form = collection::AlphaReverseCollection(soal.value, opts.value, cfg_.Server.ServerAssetURL).Get();
    auto used = repo_.JawabanPesertaRepository->ExistsByBanksoalIdSoalId(ctx, soal.value.banksoal_id, soal.value.id);
    // This check does not decide whether the form opens: its failure is logged and the form is
    // returned with used set to false.
    if (!used.ok()) {
      util::Error(ctx, "[ID:]", used.err.Text());
      form.used = false;
    } else {
      form.used = used.value;
    }
    return form;
  }

  // Looks up the question to learn its bank and creation time, then searches onwards from that
  // time. A question without a creation time searches from the clock's epoch. The last question of
  // a bank gives ErrDataNotFound, the same as an unknown id.
  domain::Result<std::string> Next(const domain::Context& ctx, const std::string& id) override {
    auto soal = repo_.SoalRepository->FindById(ctx, id);
    if (!soal.ok()) return util::Logged(ctx, "[ID:1714145065]", soal.err);
    if (soal.value.id.empty()) return domain::ErrDataNotFound;
    auto next = repo_.SoalRepository->FindNextCreatedAt(ctx, soal.value.banksoal_id,
                                                        soal.value.created_at.value_or(util::Time{}));
    if (!next.ok()) return util::Logged(ctx, "[ID:1714145104]", next.err);
    if (next.value.id.empty()) return domain::ErrDataNotFound;
    return next.value.id;
  }

  // Loads the whole row and writes it back with one field replaced, so the other fields must come
  // from the stored question and not from the request.
  domain::Error UpdateSequence(const domain::Context& ctx, const dto::SoalSequenceReq& req) override {
    auto soal = repo_.SoalRepository->FindById(ctx, req.soal_id);
    if (!soal.ok()) return util::Logged(ctx, "[ID:1723216508]", soal.err);
    if (soal.value.id.empty()) return domain::ErrDataNotFound;
    soal.value.sequence = req.sequence;
    if (auto err = repo_.SoalRepository->Update(ctx, soal.value)) return util::Logged(ctx, "[ID:1723216645]", err);
    return {};
  }

 private:
  // Whether an option row with this id exists (of another question: the
  // caller has already matched the question's own options).
  bool Taken(const domain::Context& ctx, const std::string& id) {
    // An empty id cannot identify a row, so it counts as taken and the caller gives the option a
    // new one.
    if (id.empty()) return true;
    auto found = repo_.JawabanSoalRepository->FindById(ctx, id);
    // When the look-up fails, a fresh id is the safe choice.
    return !found.ok() || !found.value.id.empty();
  }

  // Gives an option row a fresh id. A pointer of type 16 carries the row id
  // inside its document too, so both change together.
  static void Renew(domain::JawabanSoal& row, std::int64_t tipe_soal) {
    // A type 16 text that ReadPointer cannot read is left unchanged; the row still gets its new
    // id.
    row.id = util::NewUUID();
    if (tipe_soal == 16 && row.text_jawaban) {
      if (auto p = domain::ReadPointer(*row.text_jawaban)) {
        p->id = row.id;
        row.text_jawaban = domain::WritePointer(*p);
      }
    }
  }

  container::Repository repo_;
  container::Helper helper_;
  config::Config cfg_;
};

}  // namespace

// Callers get the interface alone; the implementing class is local to this source.
std::shared_ptr<SoalService> NewSoalService(container::Repository repo, container::Helper helper,
                                            config::Config cfg) {
  return std::make_shared<soalService>(std::move(repo), std::move(helper), std::move(cfg));
}

}  // namespace service
