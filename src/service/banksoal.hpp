#pragma once
// Question banks: the paged list with per-type counts, the select list, one
// bank, the preview, the bank form, locking, supporting material, and copying,
// pasting and handing banks over.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/banksoal.hpp"
#include "dto/pagination.hpp"

namespace service {

// The text of a failed unlock.
inline constexpr const char* kBanksoalWrongSecret = "password salah, banksoal gagal dibuka";
// The text of a bank form whose score shares do not add up to 100.
inline constexpr const char* kBanksoalPersenInvalid = "persentase harus 100, mohon untuk memastikan itu. terimakasih";
// The text of a preview of a bank without questions.
inline constexpr const char* kBanksoalNoSoal = "banksoal tidak memiliki soal, silakan input soal terlebih dahulu";

class BanksoalService {
 public:
  virtual ~BanksoalService() = default;

  // "EVIL" lists every author's banks (or the asked author's); anyone else only their own.
  virtual domain::Result<dto::Pagination<dto::BanksoalData>> Index(const domain::Context& ctx,
                                                                   const dto::QueryBanksoal& q) = 0;
  // Every bank, newest first; nullopt (null on the wire) when there is none.
  virtual domain::Result<std::optional<std::vector<dto::BanksoalShort>>> Select(const domain::Context& ctx) = 0;
  virtual domain::Result<dto::BanksoalInquiry> Show(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Result<dto::BanksoalPreview> Preview(const domain::Context& ctx, const std::string& id) = 0;

  // A new bank and its media folder row, in one transaction.
  virtual domain::Error Save(const domain::Context& ctx, const dto::BanksoalCreateReq& req) = 0;
  virtual domain::Error Update(const domain::Context& ctx, const dto::BanksoalCreateReq& req) = 0;
  virtual domain::Error Delete(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error Locked(const domain::Context& ctx, const std::string& id, const std::string& secret) = 0;
  virtual domain::Error Unlocked(const domain::Context& ctx, const std::string& id, const std::string& secret) = 0;
  virtual domain::Error AddSupport(const domain::Context& ctx, const std::string& id,
                                   const dto::BanksoalSupportData& data) = 0;
  virtual domain::Error DeleteSupport(const domain::Context& ctx, const std::string& id, const std::string& code) = 0;

  virtual domain::Error Duplicate(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error Paste(const domain::Context& ctx, const dto::BanksoalPasteReq& req) = 0;
  virtual domain::Error Transfer(const domain::Context& ctx, const dto::BanksoalTransfer& req) = 0;
};

std::shared_ptr<BanksoalService> NewBanksoalService(container::Repository repo, container::Helper helper,
                                                    config::Config cfg);

}  // namespace service
