#include "util/text.hpp"
#include "service/banksoal_backup.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "component/db.hpp"
#include "domain/errors.hpp"
#include "helper/backup_archive.hpp"
#include "helper/backup_record.hpp"
#include "helper/storage.hpp"
#include "repository/banksoal.hpp"
#include "repository/banksoal_chain.hpp"
#include "repository/competence.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/matpel.hpp"
#include "repository/media.hpp"
#include "repository/soal.hpp"
#include "service/backup.hpp"
#include "util/disk.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace service {
namespace {

// Every occurrence of `from` in `text` replaced by `to`.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

class banksoalBackupService final : public BanksoalBackupService {
 public:
  banksoalBackupService(container::Repository repo, container::Helper help, config::Config cfg)
      : repo_(std::move(repo)), help_(std::move(help)), cfg_(std::move(cfg)) {}

  domain::Result<std::string> Backup(const domain::Context& ctx, const std::string& id) override {
    const domain::UserData user = domain::GetUserValueInterface(ctx);
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[id:1707232009]", bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;
    if (user.role == "EVAL" && user.id != bank.value.author.value_or("")) return domain::ErrDataNotFound;

    util::Json doc = util::Json::object();
    doc["Version"] = kBackupVersion;
    doc["CreatedAt"] = util::FormatRFC3339(util::Now());
    domain::Competence competence;
    std::vector<domain::CompetenceItem> items;
    if (!bank.value.competence_id.value_or("").empty()) {
      auto c = repo_.CompetenceRepository->FindById(ctx, *bank.value.competence_id);
      if (!c.ok()) return util::Logged(ctx, "[id:1707232715]", c.err);
      if (c.value.id.empty()) {
        return util::Logged(ctx, "[id:1707232737]", domain::ErrDataNotFound);
      }
      competence = c.value;
      auto it = repo_.CompetenceRepository->FindItemByCompetence(ctx, {competence.id});
      if (!it.ok()) return util::Logged(ctx, "[id:1707232771]", it.err);
      items = std::move(it.value);
    }
    auto subject = repo_.MatpelRepository->FindById(ctx, bank.value.matpel_id.value_or(""));
    if (!subject.ok()) return util::Logged(ctx, "[id:1707232853]", subject.err);
    doc["Subject"] = helper::BackupRecordJson(subject.value);
    doc["Banksoal"] = helper::BackupRecordJson(bank.value);
    doc["Competence"] = helper::BackupRecordJson(competence);
    doc["CompetenceItems"] = helper::BackupListJson(items);
    auto soals = repo_.SoalRepository->FindByBanksoalId(ctx, id, bank.value.sequence_type);
    if (!soals.ok()) return util::Logged(ctx, "[id:1707232898]", soals.err);
    std::vector<domain::JawabanSoal> options;
    if (!soals.value.empty()) {
      std::vector<std::string> ids;
      for (auto& s : soals.value) ids.push_back(s.id);
      auto o = repo_.JawabanSoalRepository->FindBySoalIds(ctx, ids);
      if (!o.ok()) return util::Logged(ctx, "[ID:1711816182]", o.err);
      options = std::move(o.value);
    }
    doc["Souls"] = helper::BackupListJson(soals.value);
    doc["SoulsAnswers"] = helper::BackupListJson(options);

    std::vector<domain::Media> medias;
    std::vector<std::string> folder_ids, folder_names;
    domain::BanksoalChain chain;
    auto ch = repo_.BanksoalChainRepository->FindByBanksoalId(ctx, id);
    if (!ch.ok()) {
      util::Error(ctx, "[ID:1707971105]", ch.err.Text());
    } else if (ch.value.chain && !ch.value.chains.empty()) {
      chain = ch.value;
      auto folders = repo_.MediaRepository->FindByParentIds(ctx, chain.chains);
      if (!folders.ok()) util::Error(ctx, "[ID:1707970924]", folders.err.Text());
      else
        for (auto& m : folders.value) {
          folder_ids.push_back(m.id);
          folder_names.push_back(m.name);
          medias.push_back(m);
        }
    }
    auto own = repo_.MediaRepository->FindByParentId(ctx, id);
    if (!own.ok()) {
      util::Error(ctx, "[ID:1707971137]", own.err.Text());
    } else if (!own.value.id.empty()) {
      folder_ids.push_back(own.value.id);
      folder_names.push_back(own.value.name);
      medias.push_back(own.value);
    }
    if (!folder_ids.empty()) {
      auto files = repo_.MediaRepository->FindByParentIds(ctx, folder_ids);
      if (!files.ok()) util::Error(ctx, "[ID:1733910411]", files.err.Text());
      else
        medias.insert(medias.end(), files.value.begin(), files.value.end());
    }
    doc["Medias"] = helper::BackupListJson(medias);
    doc["BanksoalChain"] = helper::BackupRecordJson(chain);

    std::string text = doc.dump();
    auto path = helper::StoreBanksoalBackup(
        help_.StorageHelper->Root(), cfg_.Storage.BackupCipherKey, bank.value.kode_banksoal,
        [&](helper::BackupTextWriter& w) { return w.Write(text); }, folder_names);
    if (!path.ok()) return util::Logged(ctx, "[ID:1707233013]", path.err);
    return help_.StorageHelper->GetAssetURL(path.value);
  }

  domain::Error Restore(const domain::Context& ctx, const std::string& path) override {
    auto checked = helper::CheckBackupArchive(path, cfg_.Storage.BackupCipherKey, helper::EntryNames::Bank,
                                              util::FreeDiskBytes(help_.StorageHelper->Root()));
    if (!checked.ok()) {
      if (checked.err.Is(domain::ErrDataNotFound)) return checked.err;
      return util::Logged(ctx, "[ID:1707234397]", checked.err);
    }
    domain::Matpel subject;
    domain::Banksoal bank;
    domain::Competence competence;
    std::vector<domain::CompetenceItem> items;
    std::vector<domain::Soal> soals;
    std::vector<domain::JawabanSoal> options;
    std::vector<domain::Media> medias;
    domain::BanksoalChain chain;
    if (auto err = ReadDocument(checked.value.document, subject, bank, competence, items, soals, options, medias,
                                chain)) {
      return util::Logged(ctx, "[ID:1707234492]", err);
    }
    checked.value.document = util::Json();  // the records hold it now

    const std::string old_bank_id = bank.id;
    bank.id = util::NewUUID();
    std::string suffix = util::GenerateRandomString(4);
    for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bank.kode_banksoal += "-" + suffix;
    bank.created_at = util::Now();

    // Every media folder of the document (the bank's own and its chain's)
    // lands in one new folder of the new bank: the copy never shares or
    // overwrites the files of the bank it came from.
    domain::Media folder;
    folder.id = util::NewUUID();
    folder.name = "directory-media-" + util::NewULID();
    folder.is_directory = true;
    folder.parent_id = bank.id;
    folder.created_at = folder.updated_at = util::Now();
    std::map<std::string, std::string> old_folder_ids;  // id -> name
    std::set<std::string> old_folder_names;
    for (const auto& m : medias)
      if (m.is_directory && !m.name.empty()) {
        old_folder_ids[m.id] = m.name;
        old_folder_names.insert(m.name);
      }
    std::vector<domain::Media> new_medias;
    std::set<std::string> taken;
    if (!old_folder_ids.empty()) new_medias.push_back(folder);
    for (const auto& m : medias) {
      if (m.is_directory || !m.parent_id || !old_folder_ids.count(*m.parent_id)) continue;
      const std::string& old = old_folder_ids[*m.parent_id];
      if (m.name.rfind(old + "/", 0) != 0) continue;
      domain::Media f = m;
      f.id = util::NewUUID();
      f.parent_id = folder.id;
      f.name = folder.name + m.name.substr(old.size());
      if (!taken.insert(f.name).second) continue;
      new_medias.push_back(std::move(f));
    }
    auto relink = [&](std::string& text) {
      for (const auto& old : old_folder_names) ReplaceAll(text, old + "/", folder.name + "/");
    };

    std::map<std::string, std::string> soal_ids;
    for (auto& s : soals) {
      const std::string nid = util::NewUUID();
      soal_ids[s.id] = nid;
      s.id = nid;
      s.banksoal_id = bank.id;
      relink(s.pertanyaan);
      if (s.supports) relink(*s.supports);
    }
    std::vector<domain::JawabanSoal> new_options;
    for (auto& o : options) {
      auto it = soal_ids.find(o.soal_id);
      if (it == soal_ids.end()) continue;
      o.id = util::NewUUID();
      o.soal_id = it->second;
      if (o.text_jawaban) relink(*o.text_jawaban);
      new_options.push_back(std::move(o));
    }
    if (bank.supports) relink(*bank.supports);

    // Look-ups run before the transaction.
    bool add_subject = false;
    if (!subject.id.empty()) {
      auto found = repo_.MatpelRepository->FindById(ctx, subject.id);
      if (!found.ok()) return util::Logged(ctx, "[ID:1707234654]", found.err);
      add_subject = found.value.id.empty();
    }
    bool add_competence = false;
    std::vector<domain::CompetenceItem> add_items;
    if (!competence.id.empty()) {
      auto found = repo_.CompetenceRepository->FindById(ctx, competence.id);
      if (!found.ok()) return util::Logged(ctx, "[ID:1707235105]", found.err);
      add_competence = found.value.id.empty();
      for (const auto& it : items) {
        auto fi = repo_.CompetenceRepository->FindItemById(ctx, it.id);
        if (!fi.ok()) return util::Logged(ctx, "[ID:1707235105]", fi.err);
        if (fi.value.id.empty() && !it.id.empty()) add_items.push_back(it);
      }
    }

    // Files go to a staging folder first and move in after the commit.
    std::map<std::string, std::string> folder_map;
    for (const auto& old : old_folder_names) folder_map[old] = folder.name;
    auto staged = helper::StageBackupFiles(
        path, help_.StorageHelper->Root(), checked.value.files, [&](const helper::BackupFileEntry& e) {
          util::LogWithId(util::LogLevel::Info, "file-scanned-zip: " + util::Join(e.parts, "/"), "1733913453");
          auto it = folder_map.find(e.parts.front());
          if (it == folder_map.end() || e.parts.size() < 2) return std::string();
          std::vector<std::string> rest(e.parts.begin() + 1, e.parts.end());
          return it->second + "/" + util::Join(rest, "/");
        });
    if (!staged.ok()) return staged.err;

    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, "[ID:1707234654]", tx.err);
    db::Tx& t = tx.value;
    auto fail = [&](const char* code, const domain::Error& err) {
      return util::Logged(ctx, code, err);
    };
    if (!chain.id.empty()) {
      chain.id = util::NewULID();
      chain.banksoal_id = bank.id;
      if (auto err = repo_.BanksoalChainRepository->SaveTx(ctx, t, chain)) return fail("[ID:1733910663]", err);
    }
    if (!new_medias.empty())
      if (auto err = repo_.MediaRepository->SaveAllTx(ctx, t, new_medias)) return fail("[ID:1733912681]", err);
    if (add_subject)
      if (auto err = repo_.MatpelRepository->SaveAllTx(ctx, t, {subject})) return fail("[ID:1707234989]", err);
    if (auto err = repo_.BanksoalRepository->SaveTx(ctx, t, bank)) return fail("[ID:1707234680]", err);
    if (!soals.empty())
      if (auto err = repo_.SoalRepository->SaveAllTx(ctx, t, soals)) return fail("[ID:1707234882]", err);
    if (!new_options.empty())
      if (auto err = repo_.JawabanSoalRepository->SaveAllTx(ctx, t, new_options)) return fail("[ID:1711816469]", err);
    if (add_competence)
      if (auto err = repo_.CompetenceRepository->SaveTx(ctx, t, competence)) return fail("[ID:1707235169]", err);
    if (!add_items.empty())
      if (auto err = repo_.CompetenceRepository->SaveItemAllTx(ctx, t, add_items)) return fail("[ID:1707235222]", err);
    if (auto err = t.Commit()) return fail("[ID:1707235310]", err);
    if (auto err = staged.value->MoveIn()) return fail("[ID:1709738818]", err);
    return {};
  }

 private:
  // The document's records; the failure names the key, the record and the field.
  static domain::Error ReadDocument(const util::Json& doc, domain::Matpel& subject, domain::Banksoal& bank,
                                    domain::Competence& competence, std::vector<domain::CompetenceItem>& items,
                                    std::vector<domain::Soal>& soals, std::vector<domain::JawabanSoal>& options,
                                    std::vector<domain::Media>& medias, domain::BanksoalChain& chain) {
    domain::Error err;
    auto rec = [&](const char* key, auto& out) {
      const util::Json* j = helper::BackupMember(doc, key);
      if (!err && j && !j->is_null()) err = helper::BackupRecordReadNamed(*j, key, out);
    };
    auto list = [&](const char* key, auto& out) {
      if (!err) err = helper::BackupListRead(helper::BackupMember(doc, key), key, out);
    };
    rec("Subject", subject);
    rec("Banksoal", bank);
    rec("Competence", competence);
    list("CompetenceItems", items);
    list("Souls", soals);
    list("SoulsAnswers", options);
    list("Medias", medias);
    rec("BanksoalChain", chain);
    if (!err && bank.id.empty()) err = domain::Error::New("backup document cannot be read: \"Banksoal\" has no id");
    return err;
  }

  container::Repository repo_;
  container::Helper help_;
  config::Config cfg_;
};

}  // namespace

std::shared_ptr<BanksoalBackupService> NewBanksoalBackupService(const container::Repository& repo,
                                                                const container::Helper& help,
                                                                const config::Config& cfg) {
  return std::make_shared<banksoalBackupService>(repo, help, cfg);
}

}  // namespace service
