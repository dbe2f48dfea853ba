// The participant's writes to the answer sheet. Each write is one guarded
// statement: the running session, the row's owner and schedule and the time
// limit are checked in the same statement that writes, and only the write's
// own columns change, so concurrent writes never undo each other and nothing
// lands after the exam ended. A refused write reports why from that same
// statement's answer.
#include "domain/errors.hpp"
#include "helper/storage.hpp"
#include "repository/jawaban_peserta.hpp"
#include "service/jawaban_peserta_impl.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/student_answer.hpp"

namespace service {
namespace {

constexpr std::string_view kAnswerFolder = "student-answers";
const helper::StorageHelper::ImageLimits kPhotoLimits{10u * 1024u * 1024u, 4096};

// The essay value, read leniently: anything else is an empty essay.
util::Json ReadEssay(const std::optional<std::string>& jawab) {
  util::Json essay{{"text", ""}, {"images", util::Json::array()}};
  if (!jawab) return essay;
  util::Json j = util::ParseJson(*jawab);
  if (!j.is_object()) return essay;
  if (auto t = j.find("text"); t != j.end() && t->is_string()) essay["text"] = *t;
  if (auto im = j.find("images"); im != j.end() && im->is_array()) {
    for (const auto& e : *im) {
      if (!e.is_object()) continue;
      std::string id = e.contains("id") && e["id"].is_string() ? e["id"].get<std::string>() : "";
      std::string text = e.contains("text") && e["text"].is_string() ? e["text"].get<std::string>() : "";
      essay["images"].push_back(util::Json{{"id", id}, {"text", text}});
    }
  }
  return essay;
}

}  // namespace

domain::Error jawabanPesertaService::Store(const domain::Context& ctx, const std::string& id,
                                           const std::string& jawab) {
  const std::string peserta_id = domain::GetStudentValueInterface(ctx).id;
  // The row's type is read by the write itself: the answer goes with the
  // types that refuse it.
  const auto refused = util::RefusedAnswerTypes(jawab);
  auto w = repo_.JawabanPesertaRepository->StoreAnswer(ctx, id, peserta_id, jawab, refused, kAnswerGraceSeconds);
  if (!w.ok()) return util::Logged(ctx, "[ID:201222-2-037023]", w.err);
  if (!w.value.session) return util::Logged(ctx, "[ID:201222-3-037023]", "", domain::ErrUjianNotFound);
  if (w.value.late) return util::Logged(ctx, "[ID:201222-6-037023]", "time is over", domain::ErrUjianInvalid);
  if (!w.value.row) return util::Logged(ctx, "[ID:201222-5-037023]", "", domain::ErrUjianNotFound);
  if (w.value.tipe_soal == 0) return util::Logged(ctx, "[ID:201222-8-037023]", "", domain::ErrUjianNotFound);
  if (!w.value.written) {
    return util::Logged(ctx, "[ID:201222-1-047023]",
                        "answer refused for question type " + std::to_string(w.value.tipe_soal),
                        domain::ErrAnswerInvalid);
  }
  return {};
}

domain::Error jawabanPesertaService::Doubt(const domain::Context& ctx, const std::string& id, bool ragu) {
  const std::string peserta_id = domain::GetStudentValueInterface(ctx).id;
  auto w = repo_.JawabanPesertaRepository->StoreDoubt(ctx, id, peserta_id, ragu, kAnswerGraceSeconds);
  if (!w.ok()) return util::Logged(ctx, "[ID:201121-1-282123]", w.err);
  if (!w.value.session) return util::Logged(ctx, "[ID:201121-2-272123]", "", domain::ErrUjianNotFound);
  if (w.value.late) return util::Logged(ctx, "[ID:201121-5-272123]", "time is over", domain::ErrUjianInvalid);
  if (!w.value.row || !w.value.written) return util::Logged(ctx, "[ID:201121-4-272123]", "", domain::ErrUjianNotFound);
  return {};
}

domain::Result<std::string> jawabanPesertaService::StorePhoto(const domain::Context& ctx, const std::string& peserta_id,
                                                              const std::string& base64) {
  KeyLock::Guard mine(locks_, "photo:" + peserta_id);
  if (!mine.Held()) {
    return util::Logged(ctx, "[ID:1710048706]",
                        "another photo of this participant is being stored", domain::ErrRaceConditionError);
  }
  auto path = helper_.StorageHelper->StoreBase64Image(ctx, kAnswerFolder, base64, kPhotoLimits);
  if (!path.ok()) util::Error(ctx, "[ID:1710048706]", path.err.Text());
  return path;
}

domain::Result<dto::UploadAnswerRes> jawabanPesertaService::Upload(const domain::Context& ctx, const std::string& id,
                                                                   const std::string& base64) {
  const std::string peserta_id = domain::GetStudentValueInterface(ctx).id;
  auto& jp = *repo_.JawabanPesertaRepository;

  // Why a row cannot take the photo; empty when it can.
  auto refusal = [&](const repository::RowWrite& w) -> domain::Error {
    if (!w.session || !w.row || w.tipe_soal != 2) {
      return util::Logged(ctx, "[ID:1710048942]", "", domain::ErrUjianNotFound);
    }
    if (w.late) return util::Logged(ctx, "[ID:1710048942]", "time is over", domain::ErrUjianInvalid);
    if (ReadEssay(w.jawab)["images"].size() >= kMaxEssayPhotos) {
      return util::Logged(ctx, "[ID:1710048942]", "photo limit reached", domain::ErrPhotoLimit);
    }
    return {};
  };

  // The row first, so a refused upload decodes nothing and leaves no file behind.
  auto w = jp.FindWritable(ctx, id, peserta_id, kAnswerGraceSeconds);
  if (!w.ok()) return util::Logged(ctx, "[ID:1710048934]", w.err);
  if (auto err = refusal(w.value)) return err;

  auto path = StorePhoto(ctx, peserta_id, base64);
  if (!path.ok()) return path.err;
  helper::StoredFile stored(*helper_.StorageHelper, path.value);

  domain::IdTextData image{util::NewULID(), path.value};
  // Appends to the answer as it is now; another write in between makes the
  // compare-and-set miss, and the append is done again on the new value, so
  // the photo limit holds however many uploads race.
  for (int attempt = 0; attempt < 5; ++attempt) {
    util::Json essay = ReadEssay(w.value.jawab);
    essay["images"].push_back(util::Json{{"id", image.id}, {"text", image.text}});
    auto done = jp.StoreEssayJawab(ctx, id, peserta_id, w.value.jawab, util::Dump(essay), kAnswerGraceSeconds);
    if (!done.ok()) return util::Logged(ctx, "[ID:1710049163]", done.err);
    if (done.value.written) {
      stored.Keep();
      return dto::UploadAnswerRes{helper_.StorageHelper->GetAssetURL(path.value), image};
    }
    if (auto err = refusal(done.value)) return err;
    w = jp.FindWritable(ctx, id, peserta_id, kAnswerGraceSeconds);
    if (!w.ok()) return util::Logged(ctx, "[ID:1710048934]", w.err);
    if (auto err = refusal(w.value)) return err;
  }
  return util::Logged(ctx, "[ID:1710049163]", "answer kept changing", domain::ErrRaceConditionError);
}

}  // namespace service
