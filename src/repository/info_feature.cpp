/*
 * Reads the whole "feature_infos" table through the shared pool and scans each row into a record;
 * a failed query comes back as the result's error, and an empty table as an empty list.
 */
#include "repository/info_feature.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

class infoFeatureRepository final : public InfoFeatureRepository {
 public:
  explicit infoFeatureRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<std::vector<domain::InfoFeature>> FindAll(const domain::Context& ctx) override {
    auto rows = pool_->Query(ctx, "SELECT " + db::ColumnList<domain::InfoFeature>() + " FROM feature_infos");
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::InfoFeature>(rows.value);
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<InfoFeatureRepository> NewInfoFeatureRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<infoFeatureRepository>(std::move(pool));
}

}  // namespace repository
