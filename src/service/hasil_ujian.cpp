/*
 * Presents exam results as JSON and has them scored anew. A page of results and a single result
 * share HasilUjianData for the result part; the page gathers participants and departments in bulk
 * through GenerateCollection, while the single view reads them one by one and adds the answers.
 * Rescoring reads the results of a schedule to find their sessions and leaves the scoring to
 * RescoreAll. The class is hidden behind its interface and obtained through the factory at the
 * end.
 */
#include "service/hasil_ujian.hpp"

#include <unordered_map>

#include "collection/collection.hpp"
#include "collection/hasil_ujian.hpp"
#include "container/container.hpp"
#include "domain/errors.hpp"
#include "domain/identity.hpp"
#include "domain/jurusan.hpp"
#include "domain/peserta.hpp"
#include "dto/banksoal.hpp"
#include "dto/jurusan.hpp"
#include "helper/evaluate.hpp"
#include "repository/banksoal.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/jurusan.hpp"
#include "repository/peserta.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"
#include "dto/peserta.hpp"

namespace service {
namespace {

// One list or preview item: the result's own id, the participant, the
// department and the bank, then every point and counter of the result from
// "check_point_max" to "duration", in the record's order.
util::Json HasilUjianData(const domain::HasilUjian& h, const domain::Peserta& p, const domain::Jurusan& j,
                          const dto::BanksoalShort& bank) {
  util::Json item = util::Json::object();
  item["id"] = h.id;
  item["peserta"] = util::ToJson(dto::PesertaView(p));
  item["jurusan"] = util::ToJson(dto::JurusanData{j.id, j.kode, j.nama});
  item["banksoal"] = util::ToJson(bank);
  // The whole record is turned into JSON and a run of neighbouring keys is copied from it, so a
  // field placed between the two end keys reaches the output without a change here. This depends
  // on the keys being walked in the record's order.
  const util::Json all = util::ToJson(h);
  bool on = false;
  for (auto it = all.begin(); it != all.end(); ++it) {
    // The flag is set before the copy and the loop is left after it, which puts both end keys in
    // the output.
    if (it.key() == "check_point_max") on = true;
    if (on) item[it.key()] = it.value();
    if (it.key() == "duration") break;
  }
  return item;
}

util::Json AnswerData(const domain::JawabanPeserta& a) {
  util::Json j = util::Json::object();
  j["id"] = a.id;
  j["banksoal_id"] = a.banksoal_id;
  j["soal_id"] = a.soal_id;
  j["peserta_id"] = a.peserta_id;
  j["jadwal_id"] = a.jadwal_id;
  // An answer without text is sent as an empty string rather than null.
  j["jawab"] = a.jawab.value_or("");
  j["answered"] = a.answered;
  j["checked"] = a.checked;
  j["point"] = a.point;
  j["ragu_ragu"] = a.ragu_ragu;
  j["is_correct"] = a.iscorrect;
  return j;
}

class hasilUjianService final : public HasilUjianService {
 public:
  hasilUjianService(const container::Repository& repo, const container::Helper& help) : repo_(repo), help_(help) {}

  domain::Result<util::Json> Index(const domain::Context& ctx, const dto::QueryHasilUjian& q) override {
    auto page = repo_.HasilUjianRepository->Paginate(ctx, q);
    if (!page.ok()) return util::Logged(ctx, "[ID:201221-7-587023]", page.err);
    auto items = GenerateCollection(ctx, page.value.data);
    if (!items.ok()) return util::Logged(ctx, "[ID:201221-8-587023]", items.err);
    util::Json out = util::Json::object();
    out["per_page"] = page.value.per_page;
    out["current_page"] = page.value.current_page;
    out["last_page"] = page.value.last_page;
    out["from"] = page.value.from;
    out["to"] = page.value.to;
    out["total"] = page.value.total;
    out["data"] = std::move(items.value);
    return out;
  }

  domain::Result<util::Json> Show(const domain::Context& ctx, const std::string& id) override {
    auto h = repo_.HasilUjianRepository->FindById(ctx, id);
    if (!h.ok()) return util::Logged(ctx, "[ID:201113-1-521123]", h.err);
    if (h.value.id.empty()) return domain::Error(domain::ErrDataNotFound);
    // The answers are found by the participant, schedule and bank named in the result, so the
    // result has to be read first.
    auto answers = repo_.JawabanPesertaRepository->FindByPesertaIdAndJadwalIdAndBanksoalId(
        ctx, h.value.peserta_id, h.value.jadwal_id, h.value.banksoal_id);
    if (!answers.ok()) return util::Logged(ctx, "[ID:201113-1-541123]", answers.err);
    auto p = repo_.PesertaRepository->FindById(ctx, h.value.peserta_id);
    if (!p.ok()) return util::Logged(ctx, "[ID:201114-1-031123]", p.err);
    auto j = repo_.JurusanRepository->FindById(ctx, p.value.jurusan_id);
    if (!j.ok()) return util::Logged(ctx, "[ID:201114-1-031123]", j.err);
    auto b = repo_.BanksoalRepository->FindById(ctx, h.value.banksoal_id);
    if (!b.ok()) return util::Logged(ctx, "[ID:201114-1-161123]", b.err);
    util::Json list = util::Json::array();
    for (const auto& a : answers.value) list.push_back(AnswerData(a));
    util::Json out = util::Json::object();
    out["resume"] = HasilUjianData(h.value, p.value, j.value, dto::BanksoalShort{b.value.id, b.value.kode_banksoal, ""});
    out["answers"] = std::move(list);
    return out;
  }

  domain::Error Regenerate(const domain::Context& ctx, const std::string& jadwal_id) override {
    auto results = repo_.HasilUjianRepository->FindByJadwalId(ctx, jadwal_id);
    if (!results.ok()) return util::Logged(ctx, "[ID:1714639254]", results.err);
    // Sessions are rescored in batches, each batch in one transaction. A
    // result that cannot be rebuilt (its session or schedule gone, a failed
    // write) keeps its old result and corrections and is logged; the others
    // go on, and the run is a success: repeating it would only rescore the
    // same sessions again.
    std::vector<std::string> sessions;
    std::unordered_map<std::string, std::vector<std::string>> results_of;  // session -> its results
    for (const auto& h : results.value) {
      auto& ids = results_of[h.ujian_id];
      // The list is empty just the first time a session is met, so a session enters sessions once.
      // Results r1, r2, r3 of sessions s1, s2, s1 give sessions [s1, s2], with r1 and r3 filed
      // under s1.
      if (ids.empty()) sessions.push_back(h.ujian_id);
      ids.push_back(h.id);
    }
    // Swapping with a temporary gives the memory back, which clear() need not do; the ids needed
    // later are already copied.
    std::vector<domain::HasilUjian>().swap(results.value);  // a schedule's results, no longer needed
    // What comes back are the sessions that could not be rescored. A failed session is logged once
    // for each of its results, under an id that tells a missing session from other failures.
    for (const auto& miss : help_.EvaluationHelper->RescoreAll(ctx, sessions))
      for (const auto& id : results_of[miss.id])
        util::Error(ctx, (miss.no_session ? "[ID:1714639553]" : "[ID:1714639746]") + id, miss.err.Text());
    return {};
  }

 private:
  domain::Result<util::Json> GenerateCollection(const domain::Context& ctx,
                                                const std::vector<domain::HasilUjian>& rows) {
    util::Json items = util::Json::array();
    if (rows.empty()) return items;
    const auto ids = collection::Collection(rows).GetUniqueString(collection::hasil_ujian::GetPesertaId);
    auto pesertas = repo_.PesertaRepository->FindByIds(ctx, ids);
    if (!pesertas.ok()) return util::Logged(ctx, "[ID:201221-9-587023]", pesertas.err);
    std::unordered_map<std::string, domain::Peserta> by_id;
    std::vector<std::string> jurusan_ids;
    for (auto& p : pesertas.value) {
      // The department id is read before p is moved into the map. Participants without one are
      // left out, as they would add an empty key to the query.
      if (!p.jurusan_id.empty()) jurusan_ids.push_back(p.jurusan_id);
      by_id[p.id] = std::move(p);
    }
    std::unordered_map<std::string, domain::Jurusan> jurusans;
    if (!jurusan_ids.empty()) {
      auto found = repo_.JurusanRepository->FindByIds(ctx, jurusan_ids);
      if (!found.ok()) return util::Logged(ctx, "[ID:201221-1-597023]", found.err);
      for (auto& j : found.value) jurusans[j.id] = std::move(j);
    }
    // Default records used when a lookup finds nothing, so a result whose participant is gone
    // still appears in the page. Being static, they can be bound by reference in the loop.
    static const domain::Peserta kNoPeserta;
    static const domain::Jurusan kNoJurusan;
    for (const auto& h : rows) {
      auto p = by_id.find(h.peserta_id);
      const domain::Peserta& peserta = p == by_id.end() ? kNoPeserta : p->second;
      auto j = jurusans.find(peserta.jurusan_id);
      // This listing does not read the banks, so the bank is passed as an empty value.
      items.push_back(HasilUjianData(h, peserta, j == jurusans.end() ? kNoJurusan : j->second, {}));
    }
    return items;
  }

  // Held by value, so the service does not depend on the lifetime of the container objects given
  // to the constructor.
  container::Repository repo_;
  container::Helper help_;
};

}  // namespace

std::shared_ptr<HasilUjianService> NewHasilUjianService(const container::Repository& repo,
                                                        const container::Helper& help) {
  return std::make_shared<hasilUjianService>(repo, help);
}

}  // namespace service
