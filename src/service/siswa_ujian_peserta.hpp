#pragma once
// One participant's exam from enrolment to finish: enrol, the inquiry, start,
// parts and their transitions, and finish.
#include <cstdint>
#include <string>

#include <boost/describe.hpp>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "service/key_lock.hpp"

namespace service {

struct EnrollReq {
  std::string jadwal_id;
  std::string token;  // the exam token typed by the participant; may be empty
};
BOOST_DESCRIBE_STRUCT(EnrollReq, (), (jadwal_id, token))

struct InquiryData {
  std::string alias;
  std::string tanggal;
  std::string waktu;        // the schedule's start time, hour:minute
  std::int64_t durasi = 0;  // seconds
  std::int64_t status = 0;  // the session's status
  bool can_start = false;
};
BOOST_DESCRIBE_STRUCT(InquiryData, (), (alias, tanggal, waktu, durasi, status, can_start))

class SiswaUjianPesertaService {
 public:
  SiswaUjianPesertaService(container::Repository repo, container::Helper helper)
      : repo_(std::move(repo)), helper_(std::move(helper)) {}

  // Enrol: creates the participant's session of the schedule, or keeps the one there is.
  domain::Error Store(const domain::Context& ctx, const EnrollReq& req);
  // Today's unfinished session and whether it may start; once it may, start is allowed.
  domain::Result<InquiryData> Index(const domain::Context& ctx);
  domain::Error Start(const domain::Context& ctx);
  domain::Error NextPart(const domain::Context& ctx);
  domain::Error ReleaseTransition(const domain::Context& ctx);
  // Finishes the running session once the schedule's minimum time has passed.
  domain::Error Finish(const domain::Context& ctx);

 private:
  container::Repository repo_;
  container::Helper helper_;
  KeyLock locks_;
};

inline std::string UjianIdCacheKey(const std::string& peserta_id) { return "x-ujian-id:" + peserta_id; }

}  // namespace service
