// Participant login against a test database with a general cache that
// refuses writes: no token may stay stored that nobody was given.
#include <gtest/gtest.h>

#include <cstdlib>

#include "component/cache.hpp"
#include "component/db.hpp"
#include "helper/setting_singleton.hpp"
#include "helper/storage.hpp"
#include "repository/device.hpp"
#include "repository/peserta.hpp"
#include "repository/siswa_ujian.hpp"
#include "service/auth_peserta.hpp"
#include "service/device.hpp"
#include "util/json_record.hpp"
#include "support/harness.hpp"

namespace {

// Reads find nothing; writes fail.
class BrokenCache final : public component::CacheRepository {
 public:
  domain::Error Set(std::string_view, std::string_view, std::chrono::seconds) override {
    return domain::Error::New("cache full");
  }
  domain::Result<std::string> Get(std::string_view) override { return component::ErrEntryNotFound; }
  domain::Error Delete(std::string_view) override { return component::ErrEntryNotFound; }
};

}  // namespace

TEST(AuthPesertaService, FailedCacheWriteLeavesNoStoredToken) {
  REQUIRE_DB();
  std::string dbname = qvtest::CreateDatabase();
  auto pool = qvtest::OpenPool(dbname);
  ASSERT_TRUE(pool.ok()) << pool.err.Text();

  container::Repository repo;
  repo.PesertaRepository = repository::NewPesertaRepository(pool.value);
  repo.DeviceRepository = repository::NewDeviceRepository(pool.value);
  repo.SiswaUjianRepository = repository::NewSiswaUjianRepository(pool.value);
  repo.CacheGeneralRepository = std::make_shared<BrokenCache>();
  container::Helper help;
  help.SettingSingletonHelper = std::make_shared<helper::SettingSingletonHelper>(repo);
  help.StorageHelper = std::make_shared<helper::StorageHelper>(config::Config{});
  service::AuthPesertaService svc(repo, help);

  qvtest::Sql(dbname, "INSERT INTO pesertas (id, no_ujian, \"password\", status, api_token) VALUES ('p-1', 'N-1', 'pw', 1, "
                      "'old-hash')");
  qvtest::Sql(dbname, "INSERT INTO devices (id, device_id) VALUES ('d', 'dev')");
  auto r = svc.Authenticate(domain::Context::Background(), {"N-1", "pw", "dev", "Chrome"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err.Text(), "cache full");
  EXPECT_EQ(qvtest::Sql(dbname, "SELECT coalesce(api_token, 'NULL') FROM pesertas"), "NULL");
}

TEST(DeviceService, ShowsTheBoundDeviceRegisteredLast) {
  REQUIRE_DB();
  std::string dbname = qvtest::CreateDatabase();
  auto pool = qvtest::OpenPool(dbname, "", 2);
  ASSERT_TRUE(pool.ok()) << pool.err.Text();
  container::Repository repo;
  repo.DeviceRepository = repository::NewDeviceRepository(pool.value);
  service::DeviceService svc(repo);
  auto ctx = domain::Context::Background();

  auto none = svc.Show(ctx, "p-1");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(util::Dump(util::ToJson(none.value)),
            R"({"is_active":false,"is_focus":false,"device_os":"","device_name":"","ip_address":"","peserta_id":""})");
  qvtest::Sql(dbname, "INSERT INTO devices (id, peserta_id, device_id, device_name, created_at) VALUES "
                      "('a', 'p-1', 'old', 'Old', now() - interval '1 hour'), ('b', 'p-1', 'new', 'New', now()), "
                      "('c', NULL, 'free', 'Free', now() + interval '1 hour')");
  auto shown = svc.Show(ctx, "p-1");
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value.device_name, "New");
  EXPECT_EQ(shown.value.peserta_id, "p-1");
}
