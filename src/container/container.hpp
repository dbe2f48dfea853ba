#pragma once
// The three shared containers, built once at start-up and read by everything.
// Each subsystem adds its fields as it lands.
#include <memory>

namespace db { class Pool; }
namespace component { class CacheRepository; }
namespace config { struct Config; }
namespace repository { class InfoFeatureRepository; }
namespace helper { class StorageHelper; }
namespace service {
class InfoFeatureService;
class MatrixService;
}  // namespace service

namespace container {

struct Repository {
  std::shared_ptr<component::CacheRepository> CacheGeneralRepository;
  std::shared_ptr<component::CacheRepository> CacheExamRepository;
  std::shared_ptr<db::Pool> DbRepository;
  std::shared_ptr<repository::InfoFeatureRepository> InfoFeatureRepository;
};

struct Helper {
  std::shared_ptr<helper::StorageHelper> StorageHelper;
};

struct Service {
  std::shared_ptr<service::InfoFeatureService> InfoFeatureService;
  std::shared_ptr<service::MatrixService> MatrixService;
};

}  // namespace container
