#pragma once
// Exam schedules for administrators: lists, create and update, the status and
// session switches, delete, transfer, pause, resume and duplicate, and the
// inquiries that gather exam numbers for a schedule's explicit participant
// list.
//
// A caller whose role is "EVAL" sees and changes only the schedules it owns:
// another's schedule answers as if it did not exist.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/jadwal.hpp"
#include "dto/jadwal.hpp"

namespace component { class CacheRepository; }

namespace service {

// The role that sees and changes only its own schedules, and the one that may
// transfer anyone's.
inline constexpr std::string_view kRoleEval = "EVAL";
inline constexpr std::string_view kRoleEvil = "EVIL";

// "jadwal yang dipause wajib berstatus aktif"
extern const domain::ErrorKind ErrPauseNotActive;
// "jadwal yang diresume wajib berstatus paused"
extern const domain::ErrorKind ErrResumeNotPaused;

class JadwalService {
 public:
  JadwalService(container::Repository repo, container::Helper help);

  domain::Result<std::vector<dto::JadwalShort>> Select(const domain::Context& ctx);
  domain::Result<std::vector<dto::JadwalData>> Index(const domain::Context& ctx, domain::QueryJadwal q);
  domain::Error Store(const domain::Context& ctx, const dto::CreateJadwalReq& req);
  // `req.id` names the schedule; status, session, owner and pause stay.
  domain::Error Update(const domain::Context& ctx, const dto::CreateJadwalReq& req);
  domain::Error Status(const domain::Context& ctx, const std::string& id, std::int64_t status);
  domain::Error Sesi(const domain::Context& ctx, const std::string& id, std::int64_t sesi);
  domain::Error Delete(const domain::Context& ctx, const std::string& id);
  domain::Error Transfer(const domain::Context& ctx, const dto::JadwalTransferReq& req);

  domain::Error Pause(const domain::Context& ctx, const std::string& id);
  // Puts the schedule back on today's list and moves the timing base of its
  // unfinished sessions later by the paused time, in one transaction.
  domain::Error Resume(const domain::Context& ctx, const std::string& id);
  domain::Error Duplicate(const domain::Context& ctx, const dto::DuplicateJadwalReq& req);

  // Exam numbers of column B of "Sheet1" into the inquiry cache.
  domain::Result<dto::JadwalInqSpecificData> InquirySpecific(const domain::Context& ctx, const std::string& path);
  // Participants with a session row and no exam session of the schedule.
  domain::Result<dto::ParticipantNDoneData> InquiryHasNotDone(const domain::Context& ctx, const std::string& id);

 private:
  // The schedule as the caller may change it: a read failure is logged under
  // `loc`; a missing schedule, or another's for "EVAL", is ErrDataNotFound.
  domain::Result<domain::Jadwal> FindOwned(const domain::Context& ctx, const std::string& id, const char* loc);
  // Lists the participants of a cached inquiry for the schedule; reports nothing.
  void participantAppend(const domain::Context& ctx, const std::string& inquiry_key, const std::string& jadwal_id);
  // Writes the exam numbers under a new key and gives the key.
  std::string PutInquiry(const std::vector<std::string>& numbers);

  container::Repository repo_;
  container::Helper help_;
  // Inquiry entries live 24 hours, apart from the general cache.
  std::shared_ptr<component::CacheRepository> inquiries_;
};

// Fills the stored fields of a schedule from a create or update request.
void ApplyJadwalReq(domain::Jadwal& j, const dto::CreateJadwalReq& req);

}  // namespace service
