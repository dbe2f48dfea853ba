/*
 * Fills an existing bank with the questions, options and pictures of one document. Both entry
 * points choose how the document is read and pass that step as a callback to one common routine,
 * which checks the bank and its media folder, runs the reader, turns the result into rows and
 * saves them in one transaction. A guard keeps files and rows in step by removing the stored
 * pictures unless the commit succeeded.
 */
#include "service/banksoal_import.hpp"

#include "collection/alpha_docx.hpp"
#include "component/db.hpp"
#include "domain/banksoal.hpp"
#include "domain/errors.hpp"
#include "domain/media.hpp"
#include "helper/document.hpp"
#include "repository/banksoal.hpp"
#include "repository/competence.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/media.hpp"
#include "repository/soal.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace service {
namespace {

// Location codes of one route's log lines.
struct Codes {
  const char *bank, *folder, *reader, *items, *begin, *soals, *jawabans, *medias, *commit;
};
// The reader code is null because Upload picks its code by file type and logs it inside its
// callback.
constexpr Codes kUploadCodes{"[ID:201111-1-032123]", "[ID:201111-2-032123]", nullptr,
                             "[ID:201111-1-192123]", "[ID:201111-1-202123]", "[ID:201111-1-212123]",
                             "[ID:201111-2-212123]", "[ID:201217-1-103123]", "[ID:1765950301]"};
constexpr Codes kGoogleCodes{"[ID:1707632704]", "[ID:1707632732]", "[ID:1707632924]",
                             "[ID:1707632935]", "[ID:1707632942]", "[ID:1707632971]",
                             "[ID:1707632977]", "[ID:1707632989]", "[ID:1765950302]"};

// Gives the part after the last slash, so uploads/CITRA_1.zip becomes CITRA_1.zip; the prefix test
// in Upload needs the name without its directories.
std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class banksoalImportService final : public BanksoalImportService {
 public:
  banksoalImportService(container::Repository repo, container::Helper helper, config::Config cfg)
      : repo_(std::move(repo)), helper_(std::move(helper)), cfg_(std::move(cfg)) {}

  domain::Error Upload(const domain::Context& ctx, const std::string& id, const std::string& path) override {
    return Import(ctx, id, kUploadCodes, [&](const std::string& folder) -> domain::Result<helper::SoulResult> {
      std::string ext = helper::FileExtension(path);
      std::string name = BaseName(path);
      // The extension decides first, then for .zip the start of the name: CITRA_1.zip goes to the
      // ZIP reader, while my_CITRA_1.zip goes to the HTML reader, because the prefix must stand at
      // position 0.
      helper::DocumentReader* reader = nullptr;
      const char* code = nullptr;
      if (ext == ".docx") {
        reader = helper_.WordProcessingHelper.get();
        code = "[ID:201111-1-062123]";
      } else if (ext == ".zip" && name.rfind("CITRA_", 0) == 0) {
        reader = helper_.ZIPProcessingHelper.get();
        code = "[ID:1725972758]";
      } else if (ext == ".zip") {
        reader = helper_.HTMLProcessingHelper.get();
        code = "[ID:201217-1-543123]";
      } else {
        return domain::Error::New("file not supported, please refer to zub cbt template");
      }
      auto r = reader->GetSoul(path, cfg_.Storage.Path, folder);
      // Logged here because Import returns a read error without logging it.
      if (!r.ok()) util::Error(ctx, code, r.err.Text());
      return r;
    });
  }

  domain::Error GoogleInsert(const domain::Context& ctx, const std::string& id, const std::string& doc_id) override {
    // Checked before any lookup, so a switched-off Google import touches neither the database nor
    // the reader.
    if (!cfg_.Google.Active) return domain::Error::New("google insert not activated");
    return Import(ctx, id, kGoogleCodes, [&](const std::string& folder) -> domain::Result<helper::SoulResult> {
      auto r = helper_.GodocProcessingHelper->GetSoul(doc_id, cfg_.Storage.Path, folder);
      if (!r.ok()) util::Error(ctx, kGoogleCodes.reader, r.err.Text());
      return r;
    });
  }

 private:
  template <class Read>
  domain::Error Import(const domain::Context& ctx, const std::string& id, const Codes& codes, Read read) {
    auto bank = repo_.BanksoalRepository->FindById(ctx, id);
    if (!bank.ok()) {
      util::Error(ctx, codes.bank, bank.err.Text());
      return bank.err;
    }
    if (bank.value.id.empty()) return domain::ErrDataNotFound;
    auto folder = repo_.MediaRepository->FindByParentId(ctx, id);
    if (!folder.ok()) {
      util::Error(ctx, codes.folder, folder.err.Text());
      return folder.err;
    }
    // The folder row is a precondition: its name goes to the reader and its id becomes the parent
    // of the media rows.
    if (folder.value.id.empty()) return domain::ErrDataNotFound;

    // The document is read before the transaction begins, so the time this takes does not hold one
    // open.
    auto read_result = read(folder.value.name);
    if (!read_result.ok()) return read_result.err;
    helper::SoulResult& doc = read_result.value;

    // Pictures are written before the transaction; they go again unless the
    // rows that point at them are committed.
    bool committed = false;
    // The guard holds references, so what they refer to must be declared before it, and doc.images
    // must not be moved or emptied later. Locals are destroyed in reverse order, so the
    // transaction object goes before the pictures are removed.
    struct Cleanup {
      const std::string& base;
      const std::vector<std::string>& paths;
      const bool& committed;
      ~Cleanup() {
        if (!committed) helper::RemoveStored(base, paths);
      }
    } cleanup{cfg_.Storage.Path, doc.images, committed};

    // Stays empty for a bank without a competence; the questions are then built with no items.
    std::vector<domain::CompetenceItem> items;
    if (bank.value.competence_id) {
      auto found = repo_.CompetenceRepository->FindItemByCompetence(ctx, {*bank.value.competence_id});
      if (!found.ok()) {
        util::Error(ctx, codes.items, found.err.Text());
        return found.err;
      }
      items = std::move(found.value);
    }

    auto tx = repo_.DbRepository->Begin(ctx);
    if (!tx.ok()) {
      util::Error(ctx, codes.begin, tx.err.Text());
      return tx.err;
    }

    std::vector<domain::Media> medias;
    for (const auto& p : doc.images) {
      domain::Media m;
      m.id = util::NewUUID();
      // The stored path serves as the name; three pictures give three media rows under the bank's
      // folder.
      m.name = p;
      m.is_directory = false;
      m.parent_id = folder.value.id;
      m.created_at = util::Now();
      medias.push_back(std::move(m));
    }
    // Only the souls are moved out of the document, since the guard still needs its list of
    // images.
    auto rows = collection::AlphaDocxCollection(std::move(doc.souls), bank.value, items).Get();

    // Empty groups are skipped, so a document without pictures still saves its questions.
    if (!rows.soals.empty())
      if (auto err = repo_.SoalRepository->SaveAllTx(ctx, tx.value, rows.soals)) {
        util::Error(ctx, codes.soals, err.Text());
        return err;
      }
    if (!rows.jawabans.empty())
      if (auto err = repo_.JawabanSoalRepository->SaveAllTx(ctx, tx.value, rows.jawabans)) {
        util::Error(ctx, codes.jawabans, err.Text());
        return err;
      }
    if (!medias.empty())
      if (auto err = repo_.MediaRepository->SaveAllTx(ctx, tx.value, medias)) {
        util::Error(ctx, codes.medias, err.Text());
        return err;
      }
    if (auto err = tx.value.Commit()) {
      util::Error(ctx, codes.commit, err.Text());
      return err;
    }
    // Set last, since a failed commit must still let the guard remove the pictures.
    committed = true;
    return {};
  }

  container::Repository repo_;
  container::Helper helper_;
  config::Config cfg_;
};

}  // namespace

// The class lives in an unnamed namespace, so other source files obtain it here, through its
// interface.
std::shared_ptr<BanksoalImportService> NewBanksoalImportService(container::Repository repo, container::Helper helper,
                                                                config::Config cfg) {
  return std::make_shared<banksoalImportService>(std::move(repo), std::move(helper), std::move(cfg));
}

}  // namespace service
