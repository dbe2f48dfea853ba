#include "service/banksoal.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <unordered_map>

#include "collection/collection.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "helper/password.hpp"
#include "helper/storage.hpp"
#include "repository/banksoal.hpp"
#include "repository/banksoal_chain.hpp"
#include "repository/competence.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/matpel.hpp"
#include "repository/media.hpp"
#include "repository/soal.hpp"
#include "repository/user.hpp"
#include "service/change_log.hpp"
#include "util/ids.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace service {
namespace {

constexpr const char* kRoleEvil = "EVIL";

std::string Text(const std::optional<std::string>& v) { return v.value_or(""); }
std::optional<std::string> NullIfEmpty(const std::string& v) {
  return v.empty() ? std::nullopt : std::optional<std::string>(v);
}


// "persen" as stored; every entry 0 when NULL or unreadable.
dto::TipeSoalCounter DecodePersen(const std::optional<std::string>& text) {
  dto::TipeSoalCounter out;
  if (text && !util::FromJsonText(*text, out)) out = {};
  return out;
}

// "supports" as stored; empty when NULL, the text null or unreadable.
std::vector<dto::BanksoalSupportData> DecodeSupports(const std::optional<std::string>& text) {
  std::vector<dto::BanksoalSupportData> out;
  if (text && !util::FromJsonText(*text, out)) out.clear();
  return out;
}

dto::TipeSoalCounter Jumlah(const domain::Banksoal& b) {
  dto::TipeSoalCounter c;
  const std::int64_t maxes[16] = {b.code01_max, b.code02_max, b.code03_max, b.code04_max, b.code05_max, b.code06_max,
                                  b.code07_max, b.code08_max, b.code09_max, b.code10_max, b.code11_max, b.code12_max,
                                  b.code13_max, b.code14_max, b.code15_max, b.code16_max};
  for (int t = 1; t <= 16; ++t) *c.ForType(t) = maxes[t - 1];
  return c;
}

void SetJumlah(domain::Banksoal& b, const dto::TipeSoalCounter& c) {
  std::int64_t* maxes[16] = {&b.code01_max, &b.code02_max, &b.code03_max, &b.code04_max, &b.code05_max, &b.code06_max,
                             &b.code07_max, &b.code08_max, &b.code09_max, &b.code10_max, &b.code11_max, &b.code12_max,
                             &b.code13_max, &b.code14_max, &b.code15_max, &b.code16_max};
  for (int t = 1; t <= 16; ++t) *maxes[t - 1] = c.Type(t);
}

// "2024-03-05 14:07:09" in the server's local time.
std::string DateTimeText(const std::optional<util::Time>& t) {
  if (!t) return "";
  std::time_t secs = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string JoinComma(const std::vector<std::string>& parts) { return util::Join(parts, ","); }

// A copy's code: the source's code, "-" and four random upper-case characters.
std::string CopyCode(const std::string& code) {
  std::string suffix = util::GenerateRandomString(4);
  for (auto& ch : suffix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return code + "-" + suffix;
}

domain::Media FolderRow(const std::string& bank_id, util::Time now) {
  domain::Media m;
  m.id = util::NewUUID();
  m.name = "directory-media-" + util::NewULID();
  m.is_directory = true;
  m.parent_id = bank_id;
  m.created_at = now;
  return m;
}

class banksoalService final : public BanksoalService {
 public:
  banksoalService(container::Repository repo, container::Helper helper, config::Config cfg)
      : repo_(std::move(repo)), helper_(std::move(helper)), cfg_(std::move(cfg)) {}

  domain::Result<dto::Pagination<dto::BanksoalData>> Index(const domain::Context& ctx,
                                                           const dto::QueryBanksoal& q) override {
    auto user = domain::GetUserValueInterface(ctx);
    dto::QueryBanksoal filter = q;
    if (user.role != kRoleEvil) filter.AuthorID = user.id;

    auto page = repo_.BanksoalRepository->Paginate(ctx, filter);
    if (!page.ok()) return util::Logged(ctx, "[ID:201221-2-527023]", page.err);

    collection::Collection<domain::Banksoal> banks(page.value.data);
    auto matpel_ids = banks.Filter([](const domain::Banksoal& b) { return !Text(b.matpel_id).empty(); })
                          .GetUniqueString([](const domain::Banksoal& b) { return Text(b.matpel_id); });
    auto bank_ids = banks.GetUniqueString([](const domain::Banksoal& b) { return b.id; });
    auto competence_ids = banks.Filter([](const domain::Banksoal& b) { return !Text(b.competence_id).empty(); })
                              .GetUniqueString([](const domain::Banksoal& b) { return Text(b.competence_id); });
    auto author_ids = banks.Filter([](const domain::Banksoal& b) { return !Text(b.author).empty(); })
                          .GetUniqueString([](const domain::Banksoal& b) { return Text(b.author); });

    std::unordered_map<std::string, domain::Matpel> matpels;
    if (!matpel_ids.empty()) {
      auto r = repo_.MatpelRepository->FindByIds(ctx, matpel_ids);
      if (!r.ok()) return util::Logged(ctx, "[ID:201221-3-527023]", r.err);
      matpels = collection::Collection(r.value).WithKeyString([](const domain::Matpel& m) { return m.id; });
    }
    std::unordered_map<std::string, std::vector<dto::SoalInputted>> inputted;
    if (!bank_ids.empty()) {
      auto r = repo_.SoalRepository->Inputted(ctx, bank_ids);
      if (!r.ok()) return util::Logged(ctx, "[ID:201221-4-527023]", r.err);
      inputted = collection::Collection(r.value).GroupKeyString([](const dto::SoalInputted& i) { return i.banksoal_id; });
    }
    std::unordered_map<std::string, domain::Competence> competences;
    if (!competence_ids.empty()) {
      auto r = repo_.CompetenceRepository->FindByIds(ctx, competence_ids);
      if (!r.ok()) return util::Logged(ctx, "[ID:201221-5-527023]", r.err);
      competences = collection::Collection(r.value).WithKeyString([](const domain::Competence& c) { return c.id; });
    }
    std::unordered_map<std::string, domain::User> users;
    if (!author_ids.empty()) {
      auto r = repo_.UserRepository->FindByIds(ctx, author_ids);
      if (!r.ok()) return util::Logged(ctx, "[ID:1731731700]", r.err);
      users = collection::Collection(r.value).WithKeyString([](const domain::User& u) { return u.id; });
    }

    std::vector<dto::BanksoalData> rows;
    rows.reserve(page.value.data.size());
    for (const auto& b : page.value.data) {
      dto::BanksoalData d;
      d.id = b.id;
      d.kode_banksoal = b.kode_banksoal;
      d.is_locked = b.is_locked;
      d.sequence_type = b.sequence_type;
      d.competence_id = Text(b.competence_id);
      d.lock_by = Text(b.lock_by);
      d.matpel_id = Text(b.matpel_id);
      d.author = Text(b.author);
      if (auto it = competences.find(d.competence_id); !d.competence_id.empty() && it != competences.end()) {
        d.competence_code = it->second.code;
        d.competence_name = it->second.name;
      }
      d.jumlah_soal = Jumlah(b);
      d.persen = DecodePersen(b.persen);
      if (auto it = inputted.find(b.id); it != inputted.end()) {
        for (const auto& row : it->second) {
          if (!row.tipe_soal) continue;
          if (auto* slot = d.inputted.ForType(*row.tipe_soal)) *slot = row.total.value_or(0);
        }
      }
      if (auto it = matpels.find(d.matpel_id); !d.matpel_id.empty() && it != matpels.end())
        d.matpel_name = Text(it->second.nama);
      if (auto it = users.find(d.author); !d.author.empty() && it != users.end()) d.author_name = it->second.name;
      d.supports = DecodeSupports(b.supports);
      rows.push_back(std::move(d));
    }
    return page.value.WithData(std::move(rows));
  }

  domain::Result<std::optional<std::vector<dto::BanksoalShort>>> Select(const domain::Context& ctx) override {
    auto banks = repo_.BanksoalRepository->Find(ctx);
    if (!banks.ok()) return util::Logged(ctx, "[ID:201221-1-527023]", banks.err);
    if (banks.value.empty()) return std::optional<std::vector<dto::BanksoalShort>>{};

    auto matpel_ids = collection::Collection(banks.value)
                          .Filter([](const domain::Banksoal& b) { return b.matpel_id.has_value(); })
                          .GetUniqueString([](const domain::Banksoal& b) { return *b.matpel_id; });
    std::unordered_map<std::string, domain::Matpel> matpels;
    if (!matpel_ids.empty()) {
      auto r = repo_.MatpelRepository->FindByIds(ctx, matpel_ids);
      if (!r.ok()) return util::Logged(ctx, "[ID:1721461115]", r.err);
      matpels = collection::Collection(r.value).WithKeyString([](const domain::Matpel& m) { return m.id; });
    }
    std::vector<dto::BanksoalShort> out;
    out.reserve(banks.value.size());
    for (const auto& b : banks.value) {
      dto::BanksoalShort s{b.id, b.kode_banksoal, ""};
      if (b.matpel_id)
        if (auto it = matpels.find(*b.matpel_id); it != matpels.end()) s.matpel_name = Text(it->second.nama);
      out.push_back(std::move(s));
    }
    return std::optional<std::vector<dto::BanksoalShort>>(std::move(out));
  }

  domain::Result<dto::BanksoalInquiry> Show(const domain::Context& ctx, const std::string& id) override {
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201221-10-527023]", bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;
    const auto& b = bank.value;

    dto::BanksoalInquiry out;
    out.id = b.id;
    out.kode_banksoal = b.kode_banksoal;
    out.competence_id = Text(b.competence_id);
    out.matpel_id = Text(b.matpel_id);
    out.sequence_type = b.sequence_type;
    out.supports = DecodeSupports(b.supports);
    // The names are a convenience of the form: a failed look-up leaves them empty.
    if (!out.competence_id.empty()) {
      auto c = repo_.CompetenceRepository->FindById(ctx, out.competence_id);
      if (c.ok()) {
        out.competence_code = c.value.code;
        out.competence_name = c.value.name;
      }
    }
    if (!out.matpel_id.empty()) {
      auto m = repo_.MatpelRepository->FindById(ctx, out.matpel_id);
      if (m.ok()) out.matpel_name = Text(m.value.nama);
    }
    return out;
  }

  domain::Result<dto::BanksoalPreview> Preview(const domain::Context& ctx, const std::string& id) override {
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201221-6-527023]", bank.err);
    const auto& b = bank.value;
    // A bank that does not exist simply has no questions.
    if (b.id.empty()) return domain::Error::New(kBanksoalNoSoal);

    auto soals = repo_.SoalRepository->FindByBanksoalId(ctx, b.id, b.sequence_type);
    if (!soals.ok()) return util::Logged(ctx, "[ID:201221-7-527023]", soals.err);
    if (soals.value.empty()) return domain::Error::New(kBanksoalNoSoal);

    auto soal_ids = collection::Collection(soals.value).GetString([](const domain::Soal& s) { return s.id; });
    auto options = repo_.JawabanSoalRepository->FindBySoalIds(ctx, soal_ids);
    if (!options.ok()) return util::Logged(ctx, "[ID:201221-8-527023]", options.err);
    auto by_soal =
        collection::Collection(options.value).GroupKeyString([](const domain::JawabanSoal& j) { return j.soal_id; });

    dto::BanksoalPreview out;
    auto& head = out.banksoal;
    head.id = b.id;
    head.kode_banksoal = b.kode_banksoal;
    head.sequence_type = b.sequence_type;
    head.competence_id = Text(b.competence_id);
    head.jumlah_soal = Jumlah(b);
    head.persen = DecodePersen(b.persen);
    if (!Text(b.matpel_id).empty()) {
      auto m = repo_.MatpelRepository->FindById(ctx, *b.matpel_id);
      if (m.ok() && !m.value.id.empty()) {
        head.matpel_id = m.value.id;
        head.matpel_name = Text(m.value.nama);
      }
    }
    if (!head.competence_id.empty()) {
      auto c = repo_.CompetenceRepository->FindById(ctx, head.competence_id);
      if (c.ok()) {
        head.competence_code = c.value.code;
        head.competence_name = c.value.name;
      }
    }

    const std::map<std::string, std::string> tpl = {{"BaseURL", cfg_.Server.ServerAssetURL}};
    out.soal.reserve(soals.value.size());
    for (const auto& s : soals.value) {
      dto::SoalData d;
      d.id = s.id;
      d.banksoal_id = s.banksoal_id;
      d.tipe_soal = s.tipe_soal;
      d.case_sensitive = s.case_sensitive;
      d.layout = s.layout;
      d.absolute_eval = s.absolute_eval;
      d.competence_item_id = Text(s.competence_item_id);
      d.pertanyaan = util::TemplateReplace(s.pertanyaan, tpl);
      d.created_at = DateTimeText(s.created_at);
      if (s.supports && !util::FromJsonText(*s.supports, d.supports)) d.supports.clear();
      if (auto it = by_soal.find(s.id); it != by_soal.end()) {
        std::vector<dto::JawabanSoalData> jawabans;
        jawabans.reserve(it->second.size());
        for (const auto& j : it->second) jawabans.push_back(dto::ToJawabanSoalData(j, tpl));
        d.jawabans = std::move(jawabans);
      }
      out.soal.push_back(std::move(d));
    }
    return out;
  }

  domain::Error Save(const domain::Context& ctx, const dto::BanksoalCreateReq& req) override {
    auto user = domain::GetUserValueInterface(ctx);
    if (req.competence_id.empty() && !req.persen.SumsTo(100)) return domain::Error::New(kBanksoalPersenInvalid);

    const auto now = util::Now();
    domain::Banksoal b;
    b.id = util::NewUUID();
    b.competence_id = NullIfEmpty(req.competence_id);
    b.kode_banksoal = req.kode_banksoal;
    b.sequence_type = req.sequence_type;
    SetJumlah(b, req.jumlah);
    b.persen = util::Dump(util::ToJson(req.persen));
    b.matpel_id = req.matpel_id;
    b.author = user.id;
    b.created_at = now;
    b.is_locked = false;

    // The bank and its media folder row land together or not at all: a bank
    // without its folder row could not take imported questions.
    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, "[ID:201221-9-527023]", tx.err);
    if (auto err = repo_.BanksoalRepository->SaveTx(ctx, tx.value, b))
      return util::Logged(ctx, "[ID:201221-9-527023]", err);
    if (auto err = repo_.MediaRepository->SaveTx(ctx, tx.value, FolderRow(b.id, now)))
      return util::Logged(ctx, "[ID:201017-1-348123]", err);
    if (auto err = tx.value.Commit()) return util::Logged(ctx, "[ID:201221-9-527023]", err);
    return {};
  }

  domain::Error Update(const domain::Context& ctx, const dto::BanksoalCreateReq& req) override {
    auto bank = repo_.BanksoalRepository->FindById(ctx, req.id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201017-1-288123]", bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;
    const domain::Banksoal old = bank.value;

    domain::Banksoal b = bank.value;
    b.competence_id = NullIfEmpty(req.competence_id);
    b.sequence_type = req.sequence_type;
    b.kode_banksoal = req.kode_banksoal;
    SetJumlah(b, req.jumlah);
    b.persen = util::Dump(util::ToJson(req.persen));
    b.matpel_id = req.matpel_id;
    b.updated_at = util::Now();
    if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:201017-1-338123]", err);

    AfterUpdate(ctx, repo_, old);
    return {};
  }

  domain::Error Delete(const domain::Context& ctx, const std::string& id) override {
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201017-1-368123]", bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;
    if (auto err = repo_.BanksoalRepository->DeleteById(ctx, bank.value.id))
      return util::Logged(ctx, "[ID:201017-1-378123]", err);
    AfterDelete(ctx, repo_, bank.value);
    return {};
  }

  domain::Error Locked(const domain::Context& ctx, const std::string& id, const std::string& secret) override {
    auto user = domain::GetUserValueInterface(ctx);
    if (user.id.empty()) return domain::ErrUserNotFound;
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201021-1-328123]", bank.err);
    if (bank.value.id.empty() || bank.value.is_locked) return domain::ErrDataNotFound;

    // Only the bcrypt hash of the secret is kept; a secret bcrypt cannot take
    // whole is refused and the bank stays open.
    auto hash = helper::HashPassword(secret);
    if (!hash.ok()) return hash.err;
    domain::Banksoal b = bank.value;
    b.is_locked = true;
    b.lock_by = user.id;
    b.key_lock = hash.value;
    if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:201021-1-408123]", err);
    return {};
  }

  domain::Error Unlocked(const domain::Context& ctx, const std::string& id, const std::string& secret) override {
    auto user = domain::GetUserValueInterface(ctx);
    if (user.id.empty()) return domain::ErrUserNotFound;
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201021-1-568123]", bank.err);
    if (bank.value.id.empty() || !bank.value.is_locked) return domain::ErrDataNotFound;

    if (!helper::CheckPassword(secret, Text(bank.value.key_lock))) return domain::Error::New(kBanksoalWrongSecret);
    domain::Banksoal b = bank.value;
    b.is_locked = false;
    b.lock_by.reset();
    b.key_lock.reset();
    if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:201021-1-578123]", err);
    return {};
  }

  domain::Error AddSupport(const domain::Context& ctx, const std::string& id,
                           const dto::BanksoalSupportData& data) override {
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201117-1-113123]", bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;

    auto list = DecodeSupports(bank.value.supports);
    dto::BanksoalSupportData entry = data;
    // Stored files are kept as paths below the storage folder.
    if (entry.type == "SP_REFERENCE" || entry.type == "LT_DIRECT")
      entry.value = helper_.StorageHelper->ReverseAssetPath(entry.value);
    list.push_back(std::move(entry));

    domain::Banksoal b = bank.value;
    b.supports = util::Dump(util::ToJson(list));
    if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:201117-1-153123]", err);
    return {};
  }

  domain::Error DeleteSupport(const domain::Context& ctx, const std::string& id, const std::string& code) override {
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201117-1-173123]", bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;

    std::vector<dto::BanksoalSupportData> kept;
    for (auto& s : DecodeSupports(bank.value.supports))
      if (s.code != code) kept.push_back(std::move(s));

    domain::Banksoal b = bank.value;
    // An empty list is stored as the JSON text null, which every reader takes as empty.
    b.supports = kept.empty() ? std::string("null") : util::Dump(util::ToJson(kept));
    if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:201117-2-173123]", err);
    return {};
  }

  domain::Error Duplicate(const domain::Context& ctx, const std::string& id) override {
    auto source = repo_.BanksoalRepository->FindById(ctx, id);
    if (!source.ok()) return util::Logged(ctx, "[ID:201018-1-528123]", source.err);
    if (source.value.id.empty()) return domain::ErrDataNotFound;
    const auto& src = source.value;

    const auto now = util::Now();
    // Everything else (author, lock and secret, blueprint, shares, supports) is kept.
    domain::Banksoal copy = src;
    copy.id = util::NewUUID();
    copy.kode_banksoal = CopyCode(src.kode_banksoal);
    copy.created_at = now;
    copy.updated_at = now;

    auto soals = repo_.SoalRepository->FindByBanksoalId(ctx, src.id, src.sequence_type);
    if (!soals.ok()) return util::Logged(ctx, "[ID:201018-1-558123]", soals.err);
    std::unordered_map<std::string, std::vector<domain::JawabanSoal>> by_soal;
    if (!soals.value.empty()) {
      auto ids = collection::Collection(soals.value).GetString([](const domain::Soal& s) { return s.id; });
      auto options = repo_.JawabanSoalRepository->FindBySoalIds(ctx, ids);
      if (!options.ok()) return util::Logged(ctx, "[ID:201018-1-578123]", options.err);
      by_soal =
          collection::Collection(options.value).GroupKeyString([](const domain::JawabanSoal& j) { return j.soal_id; });
    }

    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, "[ID:201021-1-068123]", tx.err);
    if (auto err = repo_.BanksoalRepository->SaveTx(ctx, tx.value, copy))
      return util::Logged(ctx, "[ID:201021-2-068123]", err);
    if (auto err = repo_.MediaRepository->SaveTx(ctx, tx.value, FolderRow(copy.id, now)))
      return util::Logged(ctx, "[ID:201021-3-068123]", err);

    // The copy's chain: its source first, then where the source came from. A
    // chain that cannot be read counts as none.
    std::vector<std::string> chain = {src.id};
    if (auto src_chain = repo_.BanksoalChainRepository->FindByBanksoalId(ctx, src.id); src_chain.ok())
      for (const auto& link : src_chain.value.chains)
        if (!link.empty()) chain.push_back(link);
    domain::BanksoalChain row;
    row.id = util::NewULID();
    row.banksoal_id = copy.id;
    row.chain = JoinComma(chain);
    if (auto err = repo_.BanksoalChainRepository->SaveTx(ctx, tx.value, row))
      return util::Logged(ctx, "[ID:1707970123]", err);

    std::vector<domain::Soal> new_soals;
    std::vector<domain::JawabanSoal> new_options;
    new_soals.reserve(soals.value.size());
    for (const auto& s : soals.value) {
      domain::Soal ns = s;
      ns.id = util::NewUUID();
      ns.banksoal_id = copy.id;
      if (auto it = by_soal.find(s.id); it != by_soal.end()) {
        for (const auto& j : it->second) {
          domain::JawabanSoal nj = j;
          nj.id = util::NewUUID();
          nj.soal_id = ns.id;
          new_options.push_back(std::move(nj));
        }
      }
      new_soals.push_back(std::move(ns));
    }
    if (!new_soals.empty())
      if (auto err = repo_.SoalRepository->SaveAllTx(ctx, tx.value, new_soals))
        return util::Logged(ctx, "[ID:201021-1-088123]", err);
    if (!new_options.empty())
      if (auto err = repo_.JawabanSoalRepository->SaveAllTx(ctx, tx.value, new_options))
        return util::Logged(ctx, "[ID:201021-2-088123]", err);
    return tx.value.Commit();
  }

  domain::Error Paste(const domain::Context& ctx, const dto::BanksoalPasteReq& req) override {
    auto source = repo_.BanksoalRepository->FindById(ctx, req.id);
    if (!source.ok()) return util::Logged(ctx, "[ID:1707973217]", source.err);
    if (source.value.id.empty()) return domain::ErrDataNotFound;
    auto target = repo_.BanksoalRepository->FindById(ctx, req.target);
    if (!target.ok()) return util::Logged(ctx, "[ID:1707973124]", target.err);
    if (target.value.id.empty()) return domain::ErrDataNotFound;
    const auto& src = source.value;
    const auto& dst = target.value;

    auto soals = repo_.SoalRepository->FindByIds(ctx, req.soals);
    if (!soals.ok()) return util::Logged(ctx, "[ID:1707973176]", soals.err);
    // All options of the chosen questions in one query.
    auto ids = collection::Collection(soals.value).GetString([](const domain::Soal& s) { return s.id; });
    std::unordered_map<std::string, std::vector<domain::JawabanSoal>> by_soal;
    if (!ids.empty()) {
      auto options = repo_.JawabanSoalRepository->FindBySoalIds(ctx, ids);
      if (!options.ok()) return util::Logged(ctx, "[ID:1707992293]", options.err);
      by_soal =
          collection::Collection(options.value).GroupKeyString([](const domain::JawabanSoal& j) { return j.soal_id; });
    }

    const auto now = util::Now();
    // Competence items belong to a blueprint: they only survive into a bank of the same one.
    const bool same_blueprint = Text(src.competence_id) == Text(dst.competence_id);
    std::vector<domain::Soal> new_soals;
    std::vector<domain::JawabanSoal> new_options;
    for (const auto& s : soals.value) {
      domain::Soal ns = s;
      ns.id = util::NewUUID();
      if (auto it = by_soal.find(s.id); it != by_soal.end()) {
        for (const auto& j : it->second) {
          domain::JawabanSoal nj = j;
          nj.id = util::NewUUID();
          nj.soal_id = ns.id;
          new_options.push_back(std::move(nj));
        }
      }
      ns.banksoal_id = dst.id;
      if (!same_blueprint) ns.competence_item_id.reset();
      ns.created_at = now;
      ns.updated_at = now;
      new_soals.push_back(std::move(ns));
    }

    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, "[ID:1707973428]", tx.err);
    if (!new_soals.empty())
      if (auto err = repo_.SoalRepository->SaveAllTx(ctx, tx.value, new_soals))
        return util::Logged(ctx, "[ID:1707973428]", err);
    if (!new_options.empty())
      if (auto err = repo_.JawabanSoalRepository->SaveAllTx(ctx, tx.value, new_options))
        return util::Logged(ctx, "[ID:1707992388]", err);

    auto chain = repo_.BanksoalChainRepository->FindByBanksoalId(ctx, dst.id);
    if (!chain.ok()) return util::Logged(ctx, "[ID:1707973534]", chain.err);
    if (!chain.value.id.empty()) {
      const auto& known = chain.value.chains;
      if (std::find(known.begin(), known.end(), src.id) == known.end()) {
        std::string text = Text(chain.value.chain).empty() ? src.id : *chain.value.chain + "," + src.id;
        if (auto err = repo_.BanksoalChainRepository->UpdateChainTx(ctx, tx.value, chain.value.id, text))
          return util::Logged(ctx, "[ID:1707973565]", err);
      }
    } else {
      domain::BanksoalChain row;
      row.id = util::NewULID();
      row.banksoal_id = dst.id;
      row.chain = src.id;
      if (auto err = repo_.BanksoalChainRepository->SaveTx(ctx, tx.value, row))
        return util::Logged(ctx, "[ID:1707973599]", err);
    }
    return tx.value.Commit();
  }

  domain::Error Transfer(const domain::Context& ctx, const dto::BanksoalTransfer& req) override {
    auto user = domain::GetUserValueInterface(ctx);
    auto bank = repo_.BanksoalRepository->FindById(ctx, req.id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:1731734195]", bank.err);
    if (bank.value.id.empty()) {
      return util::Logged(ctx, "[ID:1731734221]", "data banksoal not found=" + req.id, domain::ErrDataNotFound);
    }
    if (user.role != kRoleEvil && Text(bank.value.author) != user.id) {
      return util::Logged(ctx, "[ID:1731734291]", "user not author of banksoal", domain::ErrPermission);
    }
    domain::Banksoal b = bank.value;
    b.author = req.target;
    if (auto err = repo_.BanksoalRepository->Update(ctx, b)) return util::Logged(ctx, "[ID:1731734398]", err);
    return {};
  }

 private:
  container::Repository repo_;
  container::Helper helper_;
  config::Config cfg_;
};

}  // namespace

std::shared_ptr<BanksoalService> NewBanksoalService(container::Repository repo, container::Helper helper,
                                                    config::Config cfg) {
  return std::make_shared<banksoalService>(std::move(repo), std::move(helper), std::move(cfg));
}

}  // namespace service
