#pragma once
// Today's exam schedules offered to the participant of the request, and the
// two rules that decide an offer (bank fit, audience), which enrolment
// applies too.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/banksoal.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/group.hpp"
#include "domain/group_member.hpp"
#include "domain/jadwal.hpp"
#include "domain/matpel.hpp"
#include "domain/peserta.hpp"
#include "domain/siswa_ujian.hpp"
#include "util/time.hpp"

namespace service {

struct JadwalPesertaData {
  std::string id;
  bool active = false;  // the participant has an unfinished session of today here
  std::string alias;
  std::string tanggal;
  std::string mulai;
  bool token = false;  // enrolment will ask for the exam token
  bool allow = false;  // enrolment is open
  std::int64_t status = -1;  // the session's status, -1 without a session
};
BOOST_DESCRIBE_STRUCT(JadwalPesertaData, (), (id, active, alias, tanggal, mulai, token, allow, status))

// The bank-fit rule on one school subject.
bool SubjectFits(const domain::Matpel& m, const domain::Peserta& p);
// The first bank of `bank_ids` (in order) whose subject fits; "" when none.
std::string ChooseBank(const std::vector<std::string>& bank_ids, const std::vector<domain::Banksoal>& banks,
                       const std::vector<domain::Matpel>& matpels, const domain::Peserta& p);
// The "CP" audience: a member of a listed group or of a sub-group of one.
bool InListedGroups(const std::vector<std::string>& listed, const std::vector<domain::GroupMember>& memberships,
                    const std::vector<domain::Group>& groups);
// The session belongs to today: created today, or running with its time
// reaching into today (an exam that crosses midnight).
bool SessionOfToday(const domain::SiswaUjian& s, const domain::Jadwal& j, util::Time now);

// The banks of `bank_ids` and the school subjects they name, for ChooseBank;
// a failed read is logged under `bank_log` or `matpel_log` and returned.
struct BanksWithSubjects {
  std::vector<domain::Banksoal> banks;
  std::vector<domain::Matpel> matpels;
};
domain::Result<BanksWithSubjects> FindBanksWithSubjects(const domain::Context& ctx, const container::Repository& repo,
                                                        const std::vector<std::string>& bank_ids,
                                                        const char* bank_log, const char* matpel_log);

class JadwalPesertaService {
 public:
  JadwalPesertaService(container::Repository repo, const config::Config& cfg)
      : repo_(std::move(repo)), cache_in_exam_(cfg.Server.ServerCacheInExam) {}

  domain::Result<std::vector<JadwalPesertaData>> Index(const domain::Context& ctx);

 private:
  domain::Result<std::vector<domain::Jadwal>> ActiveSchedules(const domain::Context& ctx);

  container::Repository repo_;
  bool cache_in_exam_;
};

}  // namespace service
