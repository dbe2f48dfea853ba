#pragma once
// Participants for the administrators: pick list, lists, one-by-one create
// and update with a photo, deletion, activation, blocking, new passwords,
// login reset (peserta.cpp) and the two bulk uploads (peserta_import.cpp).
//
// Every write that changes who a participant is (update, block, new
// password, deletion, photo) also drops the participant's cached login entry
// ("x-peserta:" + stored token hash), so the next request sees the change.
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/identity.hpp"
#include "domain/peserta.hpp"
#include "dto/pagination.hpp"
#include "dto/peserta.hpp"

namespace service {

class PesertaService {
 public:
  PesertaService(container::Repository repo, container::Helper helper)
      : repo_(std::move(repo)), helper_(std::move(helper)) {}

  domain::Error Activate(const domain::Context& ctx, const std::vector<std::string>& ids);
  // A zip archive of photos named by exam number.
  domain::Error BulkPhoto(const domain::Context& ctx, const std::string& path);
  domain::Error Delete(const domain::Context& ctx, const std::vector<std::string>& ids);
  domain::Error InActivate(const domain::Context& ctx, const std::vector<std::string>& ids, const std::string& reason);
  domain::Result<dto::Pagination<dto::PesertaDetailData>> Index(const domain::Context& ctx, dto::QueryPeserta q);
  domain::Result<dto::Pagination<domain::PesertaData>> IndexLogin(const domain::Context& ctx, dto::QueryPeserta q);
  domain::Error ReGeneratePassword(const domain::Context& ctx, const std::vector<std::string>& ids);
  domain::Error ResetLogin(const domain::Context& ctx, const std::vector<std::string>& ids);
  domain::Result<std::vector<domain::PesertaData>> Select(const domain::Context& ctx, dto::QueryPeserta q);
  domain::Error Store(const domain::Context& ctx, const dto::CreatePesertaReq& req);
  // A workbook of participants, all rows or none.
  domain::Error StoreFromExcel(const domain::Context& ctx, const std::string& path);
  // `req.Id` names the participant.
  domain::Error Update(const domain::Context& ctx, const dto::CreatePesertaReq& req);

 private:
  // The refusal when `no_ujian` belongs to a participant other than `self_id`.
  domain::Error CheckNoUjianFree(const domain::Context& ctx, const std::string& no_ujian, const std::string& self_id,
                                 std::string_view loc_id);

  container::Repository repo_;
  container::Helper helper_;
};

// "No ujian [<number>] sudah digunakan": the number belongs to someone else.
domain::Error ErrNoUjianUsed(const std::string& no_ujian);

}  // namespace service
