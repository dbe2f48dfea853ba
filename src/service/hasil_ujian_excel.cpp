/*
 * Builds the result export by following ids from one table to the next: the schedule and the
 * optional filter rows first, then the results, the participants and banks those results name, the
 * competence items of the banks, and last the questions with their options. Each lookup takes the
 * distinct ids gathered from earlier rows and is skipped when there are none. The rows are moved
 * into one workbook object, which writes the chosen layout and fetches answers through a callback.
 * A failed read or generation is logged under its own tag and ends the export.
 */
#include "service/hasil_ujian_excel.hpp"

#include <unordered_set>

#include "collection/hasil_ujian_excel.hpp"
#include "container/container.hpp"
#include "domain/errors.hpp"
#include "helper/storage.hpp"
#include "repository/banksoal.hpp"
#include "repository/competence.hpp"
#include "repository/group.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/jadwal.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/jurusan.hpp"
#include "repository/peserta.hpp"
#include "repository/soal.hpp"
#include "util/log.hpp"

namespace service {

const domain::ErrorKind ErrUnknownExcelType{"excel_type harus 1, 2 atau 3"};

namespace {

// Each id once, in first-seen order.
template <class T, class F>
std::vector<std::string> UniqueIds(const std::vector<T>& rows, F get) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& r : rows) {
    std::string id = get(r);
    // insert(id) copies the id into the set and reports whether it was new, so moving the id into
    // the output afterwards is fine. Ids b1, b2, b1 give b1, b2; an empty id is kept like any
    // other.
    if (seen.insert(id).second) out.push_back(std::move(id));
  }
  return out;
}

class hasilUjianExcelService final : public HasilUjianExcelService {
 public:
  hasilUjianExcelService(const container::Repository& repo, const container::Helper& help)
      : repo_(repo), help_(help) {}

  domain::Result<std::string> Excel(const domain::Context& ctx, const dto::QueryHasilUjian& q) override {
    // Bad input is refused before anything is read or written.
    if (q.ExcelType != "1" && q.ExcelType != "2" && q.ExcelType != "3") return ErrUnknownExcelType;

    auto jadwal = repo_.JadwalRepository->FindById(ctx, q.JadwalId);
    if (!jadwal.ok()) return util::Logged(ctx, "[ID:1711265995]", jadwal.err);
    // A lookup can succeed and still carry no row; an empty id is how that shows here.
    if (jadwal.value.id.empty()) return domain::ErrDataNotFound;

    std::vector<domain::Jurusan> jurusans;
    // Without this filter in the query the list stays empty and is handed to the workbook that
    // way; the groups below work alike.
    if (!q.JurusanIds.empty()) {
      auto found = repo_.JurusanRepository->FindByIds(ctx, q.JurusanIds);
      if (!found.ok()) return util::Logged(ctx, "[ID:1712462699]", found.err);
      jurusans = std::move(found.value);
    }
    std::vector<domain::Group> groups;
    if (!q.GroupIds.empty()) {
      auto found = repo_.GroupRepository->FindByIds(ctx, q.GroupIds);
      if (!found.ok()) return util::Logged(ctx, "[ID:1712462764]", found.err);
      groups = std::move(found.value);
    }

    auto results = repo_.HasilUjianRepository->Find(ctx, q);
    if (!results.ok()) return util::Logged(ctx, "[ID:201221-2-597023]", results.err);
    // Both id lists are copied out now because results.value is moved into the workbook later,
    // while bank_ids is still needed after that. With no results both lists are empty and the
    // lookups keyed by them are skipped, which is not an error.
    const auto peserta_ids = UniqueIds(results.value, [](const auto& h) { return h.peserta_id; });
    const auto bank_ids = UniqueIds(results.value, [](const auto& h) { return h.banksoal_id; });

    std::vector<domain::Peserta> pesertas;
    if (!peserta_ids.empty()) {
      auto found = repo_.PesertaRepository->FindByIds(ctx, peserta_ids);
      if (!found.ok()) return util::Logged(ctx, "[ID:201221-3-597023]", found.err);
      pesertas = std::move(found.value);
    }
    std::vector<domain::Banksoal> banks;
    if (!bank_ids.empty()) {
      auto found = repo_.BanksoalRepository->FindByIds(ctx, bank_ids);
      if (!found.ok()) return util::Logged(ctx, "[ID:201221-5-597023]", found.err);
      banks = std::move(found.value);
    }
    std::vector<std::string> competence_ids;
    // A missing competence and an empty one are treated alike and add nothing to the lookup.
    for (const auto& b : banks)
      if (!b.competence_id.value_or("").empty()) competence_ids.push_back(*b.competence_id);
    std::vector<domain::CompetenceItem> items;
    if (!competence_ids.empty()) {
      auto found = repo_.CompetenceRepository->FindItemByCompetence(ctx, competence_ids);
      if (!found.ok()) return util::Logged(ctx, "[ID:201221-7-597023]", found.err);
      items = std::move(found.value);
    }

    // The answer rows are read as the workbook's rows are written, a few
    // hundred participants at a time.
    auto answers = [ctx, repo = repo_.JawabanPesertaRepository, jadwal_id = jadwal.value.id](
                       const std::vector<std::string>& ids) -> domain::Result<std::vector<domain::JawabanPeserta>> {
      auto rows = repo->FindByJadwalIdAndPesertaIds(ctx, jadwal_id, ids);
      if (!rows.ok()) return util::Logged(ctx, "[ID:201221-4-597023]", rows.err);
      return rows;
    };
    // The row lists and the schedule are given away here, so the steps below may use only bank_ids
    // and the query. The callback already holds its own copy of the schedule id, taken before the
    // schedule is moved. Questions and options are assigned further down and must be in place
    // before a Generate call.
    auto excel = collection::hasil_ujian::NewExcel(std::move(results.value), std::move(pesertas), answers, {},
                                                   std::move(banks), {}, std::move(jadwal.value), std::move(items),
                                                   std::move(jurusans), std::move(groups), help_.StorageHelper->Root());
    // A bank without competence is refused before its questions and answers are read.
    if (q.ExcelType == "3")
      if (auto err = excel.CompetenceRefusal()) return util::Logged(ctx, "[ID:201221-7-597023]", err);

    if (!bank_ids.empty()) {
      auto qs = repo_.SoalRepository->FindByBanksoalIds(ctx, bank_ids);
      if (!qs.ok()) return util::Logged(ctx, "[ID:201221-6-597023]", qs.err);
      excel.pso = std::move(qs.value);
      // The ids come from excel.pso because qs.value has just been moved into it.
      const auto soal_ids = UniqueIds(excel.pso, [](const auto& s) { return s.id; });
      if (!soal_ids.empty()) {
        auto opts = repo_.JawabanSoalRepository->FindBySoalIds(ctx, soal_ids);
        if (!opts.ok()) return util::Logged(ctx, "[ID:201320-1-030023]", opts.err);
        excel.js = std::move(opts.value);
      }
    }
    domain::Result<std::string> path;
    // The last branch can stand for "3" without testing it, since the check at the top lets only
    // three values through. A new layout needs a change in both places.
    if (q.ExcelType == "1") path = excel.GenerateExcel();
    else if (q.ExcelType == "2") path = excel.GenerateExcelFarnix();
    else path = excel.GenerateExcelDolvra();
    if (!path.ok()) return util::Logged(ctx, "[ID:201221-7-597023]", path.err);
    return help_.StorageHelper->GetAssetURL(path.value);
  }

 private:
  // Held as copies, so the containers passed to the constructor need not outlive the service.
  container::Repository repo_;
  container::Helper help_;
};

}  // namespace

std::shared_ptr<HasilUjianExcelService> NewHasilUjianExcelService(const container::Repository& repo,
                                                                  const container::Helper& help) {
  return std::make_shared<hasilUjianExcelService>(repo, help);
}

}  // namespace service
