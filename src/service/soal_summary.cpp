/*
 * Adds a new set of statistics rows for one question bank. The bank is checked first; then the
 * lock, the aggregation, the insert and the commit all use one transaction, in that order. The
 * lock has to come before the aggregation, or two runs could read the same answers and stamp their
 * sets out of order.
 */
#include "service/soal_summary.hpp"

#include "component/db.hpp"
#include "domain/errors.hpp"
#include "repository/banksoal.hpp"
#include "repository/soal_summary.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace service {
namespace {

// Marks failures up to and including the aggregation; kLocInsert marks those of the insert and the
// commit.
constexpr const char* kLocAggregate = "[ID:201217-1-447023]";
constexpr const char* kLocInsert = "[ID:201217-1-507023]";

class soalSummaryService final : public SoalSummaryService {
 public:
  explicit soalSummaryService(container::Repository repo) : repo_(std::move(repo)) {}

  domain::Error Generate(const domain::Context& ctx, const std::string& id) override {
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, kLocAggregate, bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;

    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, kLocAggregate, tx.err);
    // One generation of a bank at a time, so that each set is read and
    // stamped after the one before it.
    if (auto err = repo_.SoalSummaryRepository->LockTx(ctx, tx.value, bank.value.id))
      return util::Logged(ctx, kLocAggregate, err);
    auto rows = repo_.SoalSummaryRepository->GetSummary01Tx(ctx, tx.value, bank.value.id);
    if (!rows.ok()) return util::Logged(ctx, kLocAggregate, rows.err);
    // Without rows there is nothing to commit, so the call succeeds and ends here.
    if (rows.value.empty()) return {};

    // The aggregated rows get their identity here. Now is read per row, so creation times within
    // one set can differ slightly.
    for (auto& r : rows.value) {
      r.id = util::NewUUID();
      r.banksoal_id = bank.value.id;
      r.addons.reset();
      r.created_at = util::Now();
    }
    if (auto err = repo_.SoalSummaryRepository->SaveAllTx(ctx, tx.value, rows.value))
      return util::Logged(ctx, kLocInsert, err);
    if (auto err = tx.value.Commit()) return util::Logged(ctx, kLocInsert, err);
    return {};
  }

 private:
  container::Repository repo_;
};

}  // namespace

std::shared_ptr<SoalSummaryService> NewSoalSummary(container::Repository repo) {
  return std::make_shared<soalSummaryService>(std::move(repo));
}

}  // namespace service
