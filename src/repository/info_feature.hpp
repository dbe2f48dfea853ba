/*
 * Declares read access to the feature rows as an interface with a factory, so callers need only a
 * shared pool and never see the implementing class.
 */
#pragma once
#include <memory>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/info_feature.hpp"

namespace db { class Pool; }

namespace repository {

class InfoFeatureRepository {
 public:
  virtual ~InfoFeatureRepository() = default;
  // Every row of "feature_infos", in the database's order.
  virtual domain::Result<std::vector<domain::InfoFeature>> FindAll(const domain::Context& ctx) = 0;
};

std::shared_ptr<InfoFeatureRepository> NewInfoFeatureRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
