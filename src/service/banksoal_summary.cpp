/*
 * Generates a question bank's statistics on request and serves them as a page of banks, as one
 * bank with its questions, or as a spreadsheet. The statistics are stored: Generate writes the
 * bank's row, and the other methods read it without recomputing it. A bank without a row is
 * answered as not generated, but the spreadsheet needs the row, so Generate has to run before
 * Excel. The page joins its records in memory through maps keyed by id.
 */
#include "service/banksoal_summary.hpp"

#include <unordered_map>

#include "collection/banksoal_summary.hpp"
#include "collection/collection.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "helper/storage.hpp"
#include "repository/banksoal.hpp"
#include "repository/banksoal_summary.hpp"
#include "repository/matpel.hpp"
#include "repository/soal.hpp"
#include "repository/soal_summary.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace service {
namespace {


// A bank with its subject and statistics row as answered; each may be the
// empty record.
dto::BanksoalSummaryData Data(const domain::Banksoal& bank, const domain::Matpel& matpel,
                              const domain::BanksoalSummary& summary) {
  dto::BanksoalSummaryData d;
  d.id = bank.id;
  d.kode_banksoal = bank.kode_banksoal;
  d.matpel_id = bank.matpel_id.value_or("");
  d.matpel_name = matpel.nama.value_or("");
  // A filled id shows that a row exists, which lets a reader tell statistics of zero from
  // statistics never generated.
  d.is_generated = !summary.id.empty();
  d.summary = dto::BanksoalSummaryDataDef::From(summary);
  return d;
}

class banksoalSummaryService final : public BanksoalSummaryService {
 public:
  banksoalSummaryService(container::Repository repo, container::Helper helper, config::Config cfg)
      : repo_(std::move(repo)), helper_(std::move(helper)), cfg_(std::move(cfg)) {}

  // Collects the ids of the page and fetches subjects and statistics in one call each, so a page
  // of 20 banks costs at most three repository calls instead of further calls for every bank.
  domain::Result<dto::Pagination<dto::BanksoalSummaryData>> Index(const domain::Context& ctx,
                                                                 const dto::QueryBanksoal& q) override {
    auto page = repo_.BanksoalRepository->Paginate(ctx, q);
    if (!page.ok()) return util::Logged(ctx, "[ID:201218-1-417023]", page.err);
    collection::Collection banks(page.value.data);

    std::vector<std::string> matpel_ids;
    for (const auto& b : page.value.data)
      if (b.matpel_id && !b.matpel_id->empty()) matpel_ids.push_back(*b.matpel_id);
    // Banks may share a subject: the ids m1, m2, m1 are asked for as m1 and m2.
    matpel_ids = collection::Collection(matpel_ids).GetUniqueString([](const std::string& s) { return s; });
    std::unordered_map<std::string, domain::Matpel> matpels;
    if (!matpel_ids.empty()) {
      auto found = repo_.MatpelRepository->FindByIds(ctx, matpel_ids);
      if (!found.ok()) return util::Logged(ctx, "[ID:201218-1-517023]", found.err);
      matpels = collection::Collection(found.value).WithKeyString([](const domain::Matpel& m) { return m.id; });
    }

    std::unordered_map<std::string, domain::BanksoalSummary> summaries;
    auto bank_ids = banks.GetUniqueString([](const domain::Banksoal& b) { return b.id; });
    if (!bank_ids.empty()) {
      auto found = repo_.BanksoalSummaryRepository->FindByBanksoalIds(ctx, bank_ids);
      if (!found.ok()) return util::Logged(ctx, "[ID:201218-1-437023]", found.err);
      // Keyed by the bank's id rather than the row's own, because the loop below looks rows up by
      // bank.
      summaries = collection::Collection(found.value).WithKeyString(
          [](const domain::BanksoalSummary& s) { return s.banksoal_id; });
    }

    std::vector<dto::BanksoalSummaryData> items;
    items.reserve(page.value.data.size());
    for (const auto& b : page.value.data) {
      // A bank without a subject, or one whose subject was not found, misses in the map and gets
      // the empty record, so it stays in the page with a blank subject name.
      auto m = matpels.find(b.matpel_id.value_or(""));
      auto s = summaries.find(b.id);
      items.push_back(Data(b, m == matpels.end() ? domain::Matpel{} : m->second,
                           s == summaries.end() ? domain::BanksoalSummary{} : s->second));
    }
    return page.value.WithData(std::move(items));
  }

  // An unknown id is not an error here: the statistics lookups are skipped and the answer is empty
  // bank data with is_generated false. Generate and Excel return ErrDataNotFound in that case.
  domain::Result<dto::BanksoalSummaryData> Show(const domain::Context& ctx, const std::string& id) override {
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201221-1-077023]", bank.err);
    domain::Matpel matpel;
    if (bank.value.matpel_id && !bank.value.matpel_id->empty()) {
      auto found = repo_.MatpelRepository->FindById(ctx, *bank.value.matpel_id);
      if (!found.ok()) return util::Logged(ctx, "[ID:201221-2-077023]", found.err);
      matpel = std::move(found.value);
    }
    domain::BanksoalSummary summary;
    std::vector<dto::SoalSummaryData> soals;
    if (!bank.value.id.empty()) {
      auto found = repo_.BanksoalSummaryRepository->FindByBanksoalId(ctx, bank.value.id);
      if (!found.ok()) return util::Logged(ctx, "[ID:201221-1-087023]", found.err);
      summary = std::move(found.value);
      // Rows are passed on as they come, one entry per row; Excel in contrast reduces them to one
      // per question.
      auto rows = repo_.SoalSummaryRepository->FindByBanksoalId(ctx, bank.value.id);
      if (!rows.ok()) return util::Logged(ctx, "[ID:201221-1-117023]", rows.err);
      soals.reserve(rows.value.size());
      for (const auto& r : rows.value) soals.push_back(dto::SoalSummaryData::From(r));
    }
    auto out = Data(bank.value, matpel, summary);
    out.soals = std::move(soals);
    return out;
  }

  domain::Error Generate(const domain::Context& ctx, const std::string& id) override {
    constexpr const char* kLocAggregate = "[ID:2012165-1-17022]";
    constexpr const char* kLocFind = "[ID:2012191-1-97022]";
    constexpr const char* kLocWrite = "[ID:2012165-4-17022]";
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, kLocFind, bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;

    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, kLocWrite, tx.err);
    // The bank's statistics are held from here to the commit, so overlapping
    // generations of one bank leave one row, computed by the later one.
    if (auto err = repo_.BanksoalSummaryRepository->LockTx(ctx, tx.value, bank.value.id))
      return util::Logged(ctx, kLocFind, err);
    // Computed after the lock is taken, so that a generation that had to wait does not write
    // figures gathered before its wait.
    auto row = repo_.BanksoalSummaryRepository->GetSummaryTx(ctx, tx.value, bank.value.id);
    if (!row.ok()) return util::Logged(ctx, kLocAggregate, row.err);
    // This id is for a first generation; it is replaced below when the bank already has a row.
    row.value.id = util::NewUUID();
    row.value.banksoal_id = bank.value.id;
    row.value.created_at = util::Now();

    // Read in the transaction and under the lock; otherwise two first generations could both find
    // no row and both insert one.
    auto existing = repo_.BanksoalSummaryRepository->FindByBanksoalIdTx(ctx, tx.value, bank.value.id);
    if (!existing.ok()) return util::Logged(ctx, kLocFind, existing.err);
    domain::Error err;
    if (existing.value.id.empty()) {
      err = repo_.BanksoalSummaryRepository->SaveTx(ctx, tx.value, row.value);
    } else {
      // The update must aim at the existing row, whose id stays the same however often the
      // statistics are generated.
      row.value.id = existing.value.id;
      err = repo_.BanksoalSummaryRepository->UpdateTx(ctx, tx.value, row.value);
    }
    if (err) return util::Logged(ctx, kLocWrite, err);
    if (auto cerr = tx.value.Commit()) return util::Logged(ctx, kLocWrite, cerr);
    return {};
  }

  // Bank, subject and statistics row are checked in turn, and the first one missing ends in
  // ErrDataNotFound. The questions and their statistics rows are checked for read errors only, so
  // either list may reach the builder empty.
  domain::Result<std::string> Excel(const domain::Context& ctx, const std::string& id) override {
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:1715477422]", bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;
    if (!bank.value.matpel_id || bank.value.matpel_id->empty()) return domain::ErrDataNotFound;
    auto matpel = repo_.MatpelRepository->FindById(ctx, *bank.value.matpel_id);
    if (!matpel.ok()) return util::Logged(ctx, "[ID:1715477622]", matpel.err);
    if (matpel.value.id.empty()) return domain::ErrDataNotFound;
    auto summary = repo_.BanksoalSummaryRepository->FindByBanksoalId(ctx, bank.value.id);
    if (!summary.ok()) return util::Logged(ctx, "[ID:1715477469]", summary.err);
    if (summary.value.id.empty()) return domain::ErrDataNotFound;
    auto soals = repo_.SoalRepository->FindByBanksoalId(ctx, bank.value.id, bank.value.sequence_type);
    if (!soals.ok()) return util::Logged(ctx, "[ID:1715477547]", soals.err);
    auto rows = repo_.SoalSummaryRepository->FindByBanksoalId(ctx, bank.value.id);
    if (!rows.ok()) return util::Logged(ctx, "[ID:1715477577]", rows.err);
    // Oldest first, so each question keeps its newest row.
    auto newest = collection::Collection(rows.value).WithKeyString([](const domain::SoalSummary& s) {
      return s.soal_id;
    });

    // The records are moved into the builder, so none of them may be used after this statement.
    auto path = collection::banksoal_summary::NewExcel(std::move(bank.value), std::move(matpel.value),
                                                       std::move(summary.value), std::move(newest),
                                                       std::move(soals.value), cfg_)
                    .Generate();
    if (!path.ok()) return util::Logged(ctx, "[ID:1715477716]", path.err);
    // The builder gives a path; the caller gets the asset URL made from it.
    return helper_.StorageHelper->GetAssetURL(path.value);
  }

 private:
  container::Repository repo_;
  container::Helper helper_;
  config::Config cfg_;
};

}  // namespace

// Other source files reach the class through this function, as its own name is local to this one.
std::shared_ptr<BanksoalSummaryService> NewBanksoalSummary(container::Repository repo, container::Helper helper,
                                                           config::Config cfg) {
  return std::make_shared<banksoalSummaryService>(std::move(repo), std::move(helper), std::move(cfg));
}

}  // namespace service
