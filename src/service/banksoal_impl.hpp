/*
 * Declares the class behind the BanksoalService interface, together with small helpers in
 * namespace bank that its source files share. The repositories, helper objects and configuration
 * come in through the constructor and are the state its methods have in common. Definitions at
 * namespace level are inline so that several source files can include the header.
 */
#pragma once
// The question-bank service's class, shared by its files: the reads
// (banksoal.cpp), the form, locking, supporting material and hand-over
// (banksoal_form.cpp) and the copies (banksoal_copy.cpp).
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/banksoal.hpp"
#include "domain/media.hpp"
#include "service/banksoal.hpp"
#include "util/ids.hpp"
#include "util/json_record.hpp"

namespace service {

namespace bank {

// Compared with the user's role in Transfer, where it stands in for being the author.
inline constexpr const char* kRoleEvil = "EVIL";

// NULL and a stored empty text come out alike, so code that must tell them apart has to test the
// optional.
inline std::string Text(const std::optional<std::string>& v) { return v.value_or(""); }

// "supports" as stored; empty when NULL, the text null or unreadable.
inline std::vector<dto::BanksoalSupportData> DecodeSupports(const std::optional<std::string>& text) {
  std::vector<dto::BanksoalSupportData> out;
  // Whatever a failed parse left in the list is dropped, so a caller gets the whole list or an
  // empty one.
  if (text && !util::FromJsonText(*text, out)) out.clear();
  return out;
}

// The media folder row every bank has, for its imported files.
inline domain::Media FolderRow(const std::string& bank_id, util::Time now) {
  domain::Media m;
  m.id = util::NewUUID();
  // The import hands this name to the document reader as its folder argument; the ULID keeps the
  // names of two banks apart.
  m.name = "directory-media-" + util::NewULID();
  m.is_directory = true;
  // Here the parent is the bank itself, while the pictures an import adds have this row's id as
  // their parent.
  m.parent_id = bank_id;
  m.created_at = now;
  return m;
}

}  // namespace bank

class banksoalService final : public BanksoalService {
 public:
  banksoalService(container::Repository repo, container::Helper helper, config::Config cfg)
      : repo_(std::move(repo)), helper_(std::move(helper)), cfg_(std::move(cfg)) {}

  domain::Result<dto::Pagination<dto::BanksoalData>> Index(const domain::Context& ctx,
                                                           const dto::QueryBanksoal& q) override;
  domain::Result<std::optional<std::vector<dto::BanksoalShort>>> Select(const domain::Context& ctx) override;
  domain::Result<dto::BanksoalInquiry> Show(const domain::Context& ctx, const std::string& id) override;
  domain::Result<dto::BanksoalPreview> Preview(const domain::Context& ctx, const std::string& id) override;

  // Save and Update take the same request type: Save makes a new id, and Update finds its bank by
  // req.id.
  domain::Error Save(const domain::Context& ctx, const dto::BanksoalCreateReq& req) override;
  domain::Error Update(const domain::Context& ctx, const dto::BanksoalCreateReq& req) override;
  domain::Error Delete(const domain::Context& ctx, const std::string& id) override;
  domain::Error Locked(const domain::Context& ctx, const std::string& id, const std::string& secret) override;
  domain::Error Unlocked(const domain::Context& ctx, const std::string& id, const std::string& secret) override;
  domain::Error AddSupport(const domain::Context& ctx, const std::string& id,
                           const dto::BanksoalSupportData& data) override;
  domain::Error DeleteSupport(const domain::Context& ctx, const std::string& id, const std::string& code) override;
  domain::Error Transfer(const domain::Context& ctx, const dto::BanksoalTransfer& req) override;

  domain::Error Duplicate(const domain::Context& ctx, const std::string& id) override;
  domain::Error Paste(const domain::Context& ctx, const dto::BanksoalPasteReq& req) override;

 private:
  container::Repository repo_;
  container::Helper helper_;
  config::Config cfg_;
};

}  // namespace service
