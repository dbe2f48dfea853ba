#pragma once
// Start-up's wiring: the database pool, then the repositories, helpers and
// services built on it, and the listener's settings.
#include <memory>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/error.hpp"
#include "http/app.hpp"

namespace container {

// Settles the process's local zone and opens the pool in it. Start texts are
// written by this process and compared by the database, so both must read
// local time in one zone: DB_TZ becomes the process's own, or without it
// every session takes the process's. Call it before any thread starts. The
// error's text is the line start-up ends on.
domain::Result<std::shared_ptr<db::Pool>> OpenPool(const config::Config& cfg);

Repository NewRepositories(const std::shared_ptr<db::Pool>& pool, const config::Config& cfg);
// Fails when a document reader cannot be built (start-up ends on it).
domain::Result<Helper> NewHelpers(const Repository& repo, const config::Config& cfg);
Service NewServices(const Repository& repo, const Helper& help, const config::Config& cfg);

http::ServerSettings ServerSettingsOf(const config::Config& cfg);

}  // namespace container
