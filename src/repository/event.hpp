/*
 * Declares the storage contract for events, with plain calls for single changes and reads, and Tx
 * calls for replacing the whole table's content inside a transaction the caller controls.
 */
#pragma once
// Exam events (table "events").
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/event.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class EventRepository {
 public:
  virtual ~EventRepository() = default;
  // An empty record when none.
  virtual domain::Result<domain::Event> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // Rows come in no promised order, and ids without a row are missing from the result.
  virtual domain::Result<std::vector<domain::Event>> FindByIds(const domain::Context& ctx,
                                                               const std::vector<std::string>& ids) = 0;
  // Every row, newest created_at first.
  virtual domain::Result<std::vector<domain::Event>> Find(const domain::Context& ctx) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Event& e) = 0;
  virtual domain::Error Update(const domain::Context& ctx, const domain::Event& e) = 0;
  virtual domain::Error DeleteById(const domain::Context& ctx, const std::string& id) = 0;
  // Takes no context, unlike the calls above; the work belongs to the transaction, and so does its
  // commit or rollback.
  virtual domain::Error DeleteAllTx(db::Tx& tx) = 0;
  virtual domain::Error SaveAllTx(db::Tx& tx, const std::vector<domain::Event>& rows) = 0;
};

std::shared_ptr<EventRepository> NewEventRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
