/*
 * Writes one question bank with its records and media files to an archive, and restores such an
 * archive as a separate new bank. A backup collects the rows into a JSON document and passes it
 * with the media folder names to the archive writer. A restore runs the other way: it checks the
 * archive, reads the document, renews ids and links, looks for absent reference rows, stages the
 * files, saves the rows in one transaction and then moves the files in. The order matters, because
 * the new folder name made while renewing decides both where files are staged and what the saved
 * texts link to.
 */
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
#include "util/text.hpp"

namespace service {
namespace {

// Every occurrence of `from` in `text` replaced by `to`.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // replaced again. With "a/" to "ba/", "a/x" becomes "ba/x" and the search goes on at position 3.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

// The records of one bank's backup document.
struct BankDocument {
  // A record absent from the document stays at its default, and an empty id is how the later steps
  // recognise that.
  domain::Matpel subject;
  domain::Banksoal bank;
  domain::Competence competence;
  std::vector<domain::CompetenceItem> items;
  std::vector<domain::Soal> soals;
  std::vector<domain::JawabanSoal> options;
  std::vector<domain::Media> medias;
  domain::BanksoalChain chain;
};

// The bank's media: its own folder, its chain's folders and their files.
struct BankMedia {
  // Folder rows come first and the rows of the files in them after.
  std::vector<domain::Media> medias;
  std::vector<std::string> folder_names;
  domain::BanksoalChain chain;
};

// What a restore writes besides the document's records.
struct RestoredCopy {
  // The name chosen here is used in media rows, in links and in staging targets, so it must be
  // made only once per restore.
  domain::Media folder;                      // the new bank's one media folder
  std::set<std::string> old_folder_names;    // the document's folders, all moved into `folder`
  std::vector<domain::Media> medias;         // `folder` and the files in it
  std::vector<domain::JawabanSoal> options;  // the options of the copied questions
};

// The reference rows of the document that this server lacks.
struct MissingRefs {
  // Both flags stay false when the document has no such record, so nothing is inserted for it.
  bool subject = false;
  bool competence = false;
  std::vector<domain::CompetenceItem> items;
};

// The methods keep nothing between calls: what a restore works on lives in local BankDocument and
// RestoredCopy values that are passed from step to step.
class banksoalBackupService final : public BanksoalBackupService {
 public:
  banksoalBackupService(container::Repository repo, container::Helper help, config::Config cfg)
      : repo_(std::move(repo)), help_(std::move(help)), cfg_(std::move(cfg)) {}

  // Records are required and media are optional: a failure in WriteRecords ends the backup, while
  // ReadMedia returns whatever it could load. The result is the asset URL of the stored archive.
  domain::Result<std::string> Backup(const domain::Context& ctx, const std::string& id) override {
    const domain::UserData user = domain::GetUserValueInterface(ctx);
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) return util::Logged(ctx, "[id:1707232009]", bank.err);
    if (bank.value.id.empty()) return domain::ErrDataNotFound;
    if (user.role == "EVAL" && user.id != bank.value.author.value_or("")) return domain::ErrDataNotFound;

    util::Json doc = util::Json::object();
    doc["Version"] = kBackupVersion;
    doc["CreatedAt"] = util::FormatRFC3339(util::Now());
    if (auto err = WriteRecords(ctx, bank.value, doc)) return err;
    const BankMedia media = ReadMedia(ctx, id);
    doc["Medias"] = helper::BackupListJson(media.medias);
    doc["BanksoalChain"] = helper::BackupRecordJson(media.chain);

    // The text is built before the archive call, because the callback captures it by reference and
    // must find it alive when it writes.
    std::string text = doc.dump();
    auto path = helper::StoreBanksoalBackup(
        help_.StorageHelper->Root(), cfg_.Storage.BackupCipherKey, bank.value.kode_banksoal,
        [&](helper::BackupTextWriter& w) { return w.Write(text); }, media.folder_names);
    if (!path.ok()) return util::Logged(ctx, "[ID:1707233013]", path.err);
    return help_.StorageHelper->GetAssetURL(path.value);
  }

  // Renew has to run before staging, which needs the new folder name, and before Save, which
  // writes the new ids. The look-ups and the staging can fail without a row having been written.
  domain::Error Restore(const domain::Context& ctx, const std::string& path) override {
    // The free space at the storage root is passed along so that the check can take it into
    // account before anything is unpacked.
    auto checked = helper::CheckBackupArchive(path, cfg_.Storage.BackupCipherKey, helper::EntryNames::Bank,
                                              util::FreeDiskBytes(help_.StorageHelper->Root()));
    if (!checked.ok()) {
      // A not-found result goes back to the caller unlogged; other failures are logged first.
      if (checked.err.Is(domain::ErrDataNotFound)) return checked.err;
      return util::Logged(ctx, "[ID:1707234397]", checked.err);
    }
    BankDocument d;
    if (auto err = ReadDocument(checked.value.document, d)) return util::Logged(ctx, "[ID:1707234492]", err);
    // Drops the parsed JSON early, so that a large document is not held in memory twice during the
    // rest of the restore.
    checked.value.document = util::Json();  // the records hold it now

    const RestoredCopy copy = Renew(d);
    // Look-ups run before the transaction.
    auto missing = FindMissing(ctx, d);
    if (!missing.ok()) return missing.err;

    // Files go to a staging folder first and move in after the commit.
    std::map<std::string, std::string> folder_map;
    // Several old folders map to the one new name, just as Renew does with the media rows.
    for (const auto& old : copy.old_folder_names) folder_map[old] = copy.folder.name;
    auto staged = helper::StageBackupFiles(
        path, help_.StorageHelper->Root(), checked.value.files, [&](const helper::BackupFileEntry& e) {
          util::LogWithId(util::LogLevel::Info, "file-scanned-zip: " + util::Join(e.parts, "/"), "1733913453");
          // The first path part is the old folder, the rest is kept. With folder "m1" mapped to
          // "n1", the parts m1, img, a.png give "n1/img/a.png". An entry from an unknown folder,
          // or one with nothing below the folder, gets an empty target.
          auto it = folder_map.find(e.parts.front());
          if (it == folder_map.end() || e.parts.size() < 2) return std::string();
          std::vector<std::string> rest(e.parts.begin() + 1, e.parts.end());
          return it->second + "/" + util::Join(rest, "/");
        });
    if (!staged.ok()) return staged.err;

    if (auto err = Save(ctx, d, copy, missing.value)) return err;
    if (auto err = staged.value->MoveIn()) return util::Logged(ctx, "[ID:1709738818]", err);
    return {};
  }

 private:
  // The subject, bank, competence, questions and options of `bank` into `doc`.
  domain::Error WriteRecords(const domain::Context& ctx, const domain::Banksoal& bank, util::Json& doc) {
    // Reads first and writes into the document as it goes, so after an error the document is
    // incomplete and must be discarded, as Backup does. The key names must stay equal to those in
    // ReadDocument, including the spelling "Souls".
    domain::Competence competence;
    std::vector<domain::CompetenceItem> items;
    // A bank without a competence still gets the two keys, holding a default record and an empty
    // list.
    if (!bank.competence_id.value_or("").empty()) {
      auto c = repo_.CompetenceRepository->FindById(ctx, *bank.competence_id);
      if (!c.ok()) return util::Logged(ctx, "[id:1707232715]", c.err);
      // A bank that names a competence which cannot be found fails the backup, since the archive
      // would otherwise refer to a record it does not contain.
      if (c.value.id.empty()) return util::Logged(ctx, "[id:1707232737]", domain::ErrDataNotFound);
      competence = c.value;
      auto it = repo_.CompetenceRepository->FindItemByCompetence(ctx, {competence.id});
      if (!it.ok()) return util::Logged(ctx, "[id:1707232771]", it.err);
      items = std::move(it.value);
    }
    auto subject = repo_.MatpelRepository->FindById(ctx, bank.matpel_id.value_or(""));
    if (!subject.ok()) return util::Logged(ctx, "[id:1707232853]", subject.err);
    doc["Subject"] = helper::BackupRecordJson(subject.value);
    doc["Banksoal"] = helper::BackupRecordJson(bank);
    doc["Competence"] = helper::BackupRecordJson(competence);
    doc["CompetenceItems"] = helper::BackupListJson(items);
    auto soals = repo_.SoalRepository->FindByBanksoalId(ctx, bank.id, bank.sequence_type);
    if (!soals.ok()) return util::Logged(ctx, "[id:1707232898]", soals.err);
    std::vector<domain::JawabanSoal> options;
    // Without questions the option query is skipped and an empty list is written.
    if (!soals.value.empty()) {
      std::vector<std::string> ids;
      for (auto& s : soals.value) ids.push_back(s.id);
      auto o = repo_.JawabanSoalRepository->FindBySoalIds(ctx, ids);
      if (!o.ok()) return util::Logged(ctx, "[ID:1711816182]", o.err);
      options = std::move(o.value);
    }
    doc["Souls"] = helper::BackupListJson(soals.value);
    doc["SoulsAnswers"] = helper::BackupListJson(options);
    return {};
  }

  // A media read that fails is logged and leaves its part out of the backup.
  BankMedia ReadMedia(const domain::Context& ctx, const std::string& id) {
    // Gathers folders in two steps, those of the chain and then the bank's own, and finally the
    // files below them in one query. The steps are independent, so a failed chain read still
    // leaves the bank's own folder in the backup.
    BankMedia out;
    std::vector<std::string> folder_ids;
    // Keeps ids, names and rows in step: the ids drive the file query, the names go to the archive
    // and the rows into the document.
    auto add_folder = [&](const domain::Media& m) {
      folder_ids.push_back(m.id);
      out.folder_names.push_back(m.name);
      out.medias.push_back(m);
    };
    auto ch = repo_.BanksoalChainRepository->FindByBanksoalId(ctx, id);
    if (!ch.ok()) {
      util::Error(ctx, "[ID:1707971105]", ch.err.Text());
    } else if (ch.value.chain && !ch.value.chains.empty()) {
      out.chain = ch.value;
      // A bank's folder has the bank's id as its parent, so the bank ids in the chain serve
      // directly as parent ids.
      auto folders = repo_.MediaRepository->FindByParentIds(ctx, out.chain.chains);
      if (!folders.ok()) util::Error(ctx, "[ID:1707970924]", folders.err.Text());
      else
        for (auto& m : folders.value) add_folder(m);
    }
    auto own = repo_.MediaRepository->FindByParentId(ctx, id);
    if (!own.ok()) {
      util::Error(ctx, "[ID:1707971137]", own.err.Text());
    } else if (!own.value.id.empty()) {
      add_folder(own.value);
    }
    if (!folder_ids.empty()) {
      auto files = repo_.MediaRepository->FindByParentIds(ctx, folder_ids);
      if (!files.ok()) util::Error(ctx, "[ID:1733910411]", files.err.Text());
      else
        out.medias.insert(out.medias.end(), files.value.begin(), files.value.end());
    }
    return out;
  }

  // Gives the bank, its questions and options new ids (and the bank a new
  // code). Every media folder of the document (the bank's own and its
  // chain's) lands in one new folder of the new bank: the copy never shares
  // or overwrites the files of the bank it came from.
  static RestoredCopy Renew(BankDocument& d) {
    // The id is replaced first, because the folder and the questions below take their parent from
    // it.
    d.bank.id = util::NewUUID();
    // Four random characters set the copy apart from its source: "MTK" may become "MTK-7QXK".
    std::string suffix = util::GenerateRandomString(4);
    for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    d.bank.kode_banksoal += "-" + suffix;
    d.bank.created_at = util::Now();

    RestoredCopy copy;
    domain::Media& folder = copy.folder;
    folder.id = util::NewUUID();
    folder.name = "directory-media-" + util::NewULID();
    folder.is_directory = true;
    folder.parent_id = d.bank.id;
    folder.created_at = folder.updated_at = util::Now();
    std::map<std::string, std::string> old_folder_ids;  // id -> name
    // A separate pass over the folders is needed, since a file's row may come before its folder's
    // in the list. Folders without a name are left out, as their files could not be matched by
    // prefix.
    for (const auto& m : d.medias)
      if (m.is_directory && !m.name.empty()) {
        old_folder_ids[m.id] = m.name;
        copy.old_folder_names.insert(m.name);
      }
    std::set<std::string> taken;
    // The new folder gets a row only if the document had a usable one; otherwise the copy has no
    // media rows at all.
    if (!old_folder_ids.empty()) copy.medias.push_back(folder);
    for (const auto& m : d.medias) {
      // Files without a parent, or with a parent that is not a known folder of the document, are
      // not copied.
      if (m.is_directory || !m.parent_id || !old_folder_ids.count(*m.parent_id)) continue;
      const std::string& old = old_folder_ids[*m.parent_id];
      // A file's name must start with its folder's name and a slash, because the next step cuts
      // off exactly that many characters.
      if (m.name.rfind(old + "/", 0) != 0) continue;
      domain::Media f = m;
      f.id = util::NewUUID();
      f.parent_id = folder.id;
      // The slash stays with the remainder: for folder "m1", "m1/a.png" leaves "/a.png", which is
      // appended to the new folder's name.
      f.name = folder.name + m.name.substr(old.size());
      // Merging folders can make names collide: "m1/a.png" and "m2/a.png" both end up as a.png in
      // the new folder. The first row is kept and later ones are dropped.
      if (!taken.insert(f.name).second) continue;
      copy.medias.push_back(std::move(f));
    }
    // Runs last because it relinks texts with the folder names collected above.
    RenewQuestions(d, copy);
    return copy;
  }

  // New question and option ids; links into the old folders point at the new one.
  static void RenewQuestions(BankDocument& d, RestoredCopy& copy) {
    // The slash in the pattern keeps a name from matching a longer one that begins with it: "m1/"
    // is not found in "m12/a.png".
    auto relink = [&](std::string& text) {
      for (const auto& old : copy.old_folder_names) ReplaceAll(text, old + "/", copy.folder.name + "/");
    };
    std::map<std::string, std::string> soal_ids;
    for (auto& s : d.soals) {
      const std::string nid = util::NewUUID();
      // Old id to new id, so that the options can follow their question in the second loop.
      soal_ids[s.id] = nid;
      s.id = nid;
      s.banksoal_id = d.bank.id;
      relink(s.pertanyaan);
      if (s.supports) relink(*s.supports);
    }
    for (auto& o : d.options) {
      auto it = soal_ids.find(o.soal_id);
      // An option whose question is not in the document is dropped, as it would have no parent in
      // the copy.
      if (it == soal_ids.end()) continue;
      o.id = util::NewUUID();
      o.soal_id = it->second;
      if (o.text_jawaban) relink(*o.text_jawaban);
      // The option is moved out, so from here on copy.options is the valid list and d.options must
      // not be used.
      copy.options.push_back(std::move(o));
    }
    if (d.bank.supports) relink(*d.bank.supports);
  }

  // Compares by id only: a subject or competence already present is left as it is, even if its
  // content differs from the document.
  domain::Result<MissingRefs> FindMissing(const domain::Context& ctx, const BankDocument& d) {
    MissingRefs out;
    if (!d.subject.id.empty()) {
      auto found = repo_.MatpelRepository->FindById(ctx, d.subject.id);
      if (!found.ok()) return util::Logged(ctx, "[ID:1707234654]", found.err);
      // A look-up that succeeds with an empty id means the row is not there.
      out.subject = found.value.id.empty();
    }
    // Items are checked only together with their competence; without one they are ignored.
    if (d.competence.id.empty()) return out;
    auto found = repo_.CompetenceRepository->FindById(ctx, d.competence.id);
    if (!found.ok()) return util::Logged(ctx, "[ID:1707235105]", found.err);
    out.competence = found.value.id.empty();
    // Items are checked even when the competence exists, so a competence that has gained items
    // elsewhere is completed here.
    for (const auto& it : d.items) {
      auto fi = repo_.CompetenceRepository->FindItemById(ctx, it.id);
      if (!fi.ok()) return util::Logged(ctx, "[ID:1707235105]", fi.err);
      if (fi.value.id.empty() && !it.id.empty()) out.items.push_back(it);
    }
    return out;
  }

  // Every row of the copy in one transaction.
  domain::Error Save(const domain::Context& ctx, BankDocument& d, const RestoredCopy& copy, const MissingRefs& missing) {
    // Each failure returns before Commit, so a restore that stops halfway does not commit the rows
    // written so far.
    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) return util::Logged(ctx, "[ID:1707234654]", tx.err);
    db::Tx& t = tx.value;
    auto fail = [&](const char* code, const domain::Error& err) { return util::Logged(ctx, code, err); };
    // The chain row gets its own id and the new bank's id, while the list of source banks it
    // carries is kept.
    if (!d.chain.id.empty()) {
      d.chain.id = util::NewULID();
      d.chain.banksoal_id = d.bank.id;
      if (auto err = repo_.BanksoalChainRepository->SaveTx(ctx, t, d.chain)) return fail("[ID:1733910663]", err);
    }
    if (!copy.medias.empty())
      if (auto err = repo_.MediaRepository->SaveAllTx(ctx, t, copy.medias)) return fail("[ID:1733912681]", err);
    if (missing.subject)
      if (auto err = repo_.MatpelRepository->SaveAllTx(ctx, t, {d.subject})) return fail("[ID:1707234989]", err);
    if (auto err = repo_.BanksoalRepository->SaveTx(ctx, t, d.bank)) return fail("[ID:1707234680]", err);
    if (!d.soals.empty())
      if (auto err = repo_.SoalRepository->SaveAllTx(ctx, t, d.soals)) return fail("[ID:1707234882]", err);
    if (!copy.options.empty())
      if (auto err = repo_.JawabanSoalRepository->SaveAllTx(ctx, t, copy.options)) return fail("[ID:1711816469]", err);
    if (missing.competence)
      if (auto err = repo_.CompetenceRepository->SaveTx(ctx, t, d.competence)) return fail("[ID:1707235169]", err);
    if (!missing.items.empty())
      if (auto err = repo_.CompetenceRepository->SaveItemAllTx(ctx, t, missing.items))
        return fail("[ID:1707235222]", err);
    if (auto err = t.Commit()) return fail("[ID:1707235310]", err);
    return {};
  }

  // The document's records; the failure names the key, the record and the field.
  static domain::Error ReadDocument(const util::Json& doc, BankDocument& d) {
    // Shared by the two lambdas below: once it is set, the remaining reads do nothing, so the
    // first failure is the one returned.
    domain::Error err;
    auto rec = [&](const char* key, auto& out) {
      const util::Json* j = helper::BackupMember(doc, key);
      // A missing or null record is accepted and leaves the default in place.
      if (!err && j && !j->is_null()) err = helper::BackupRecordReadNamed(*j, key, out);
    };
    auto list = [&](const char* key, auto& out) {
      if (!err) err = helper::BackupListRead(helper::BackupMember(doc, key), key, out);
    };
    rec("Subject", d.subject);
    rec("Banksoal", d.bank);
    rec("Competence", d.competence);
    list("CompetenceItems", d.items);
    list("Souls", d.soals);
    list("SoulsAnswers", d.options);
    list("Medias", d.medias);
    rec("BanksoalChain", d.chain);
    // The bank is the one record a restore cannot do without. This also catches a document whose
    // "Banksoal" key is missing altogether.
    if (!err && d.bank.id.empty()) err = domain::Error::New("backup document cannot be read: \"Banksoal\" has no id");
    return err;
  }

  container::Repository repo_;
  container::Helper help_;
  config::Config cfg_;
};

}  // namespace

// The references are copied into the service, so the caller's objects need not outlive it.
std::shared_ptr<BanksoalBackupService> NewBanksoalBackupService(const container::Repository& repo,
                                                                const container::Helper& help,
                                                                const config::Config& cfg) {
  return std::make_shared<banksoalBackupService>(repo, help, cfg);
}

}  // namespace service
