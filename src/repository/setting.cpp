/*
 * Reads settings by code or as a whole and changes the value of an existing one. The reads share
 * kSelect, add their own condition, and pass a query error on before scanning. Nothing here
 * inserts or deletes rows, so a code must already have its row before Update can have an effect.
 */
#include "repository/setting.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

// The quotes make value a plain column name, as VALUE is also an SQL keyword.
constexpr const char* kSelect = "SELECT code, \"value\" FROM settings";

class settingRepository final : public SettingRepository {
 public:
  explicit settingRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<std::vector<domain::Setting>> Find(const domain::Context& ctx) override {
    auto rows = pool_->Query(ctx, kSelect);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Setting>(rows.value);
  }
  domain::Result<std::vector<domain::Setting>> FindByCodes(const domain::Context& ctx,
                                                           const std::vector<std::string>& codes) override {
    if (codes.empty()) return std::vector<domain::Setting>{};
    // kSelect is a char pointer, so it must become a std::string before + can join the condition
    // to it.
    auto rows = pool_->Query(ctx, std::string(kSelect) + " WHERE code = ANY($1::text[])", {db::ArrayParam(codes)});
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Setting>(rows.value);
  }
  domain::Result<domain::Setting> FindByCode(const domain::Context& ctx, const std::string& code) override {
    auto rows = pool_->Query(ctx, std::string(kSelect) + " WHERE code = $1", db::P(code));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Setting{};
    return db::Scan<domain::Setting>(rows.value, 0);
  }
  domain::Error Update(const domain::Context& ctx, const std::string& code, const std::string& value) override {
    // The value is $1 and the code $2, the reverse of the method's parameters; swapping them in
    // db::P would still compile.
    return pool_->Exec(ctx, "UPDATE settings SET \"value\" = $1 WHERE code = $2", db::P(value, code)).err;
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<SettingRepository> NewSettingRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<settingRepository>(std::move(pool));
}

}  // namespace repository
