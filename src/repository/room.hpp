#pragma once
// Exam rooms (table "rooms"). Single-row reads answer an empty record (empty
// id) and no error when nothing matches; list reads given an empty list send
// no statement.
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/room.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class RoomRepository {
 public:
  virtual ~RoomRepository() = default;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Room& r) = 0;
  // Writes id, code and name where id = r.id.
  virtual domain::Error Update(const domain::Context& ctx, const domain::Room& r) = 0;
  virtual domain::Error UpdateTx(db::Tx& tx, const domain::Room& r) = 0;
  virtual domain::Error SaveAllTx(db::Tx& tx, const std::vector<domain::Room>& rows) = 0;
  // Inserts the rooms whose code is not stored yet and leaves a code that is
  // (also one stored meanwhile by a concurrent upload) as it stands.
  virtual domain::Error SaveMissingCodesTx(db::Tx& tx, const std::vector<domain::Room>& rows) = 0;
  // Every room, name ascending.
  virtual domain::Result<std::vector<domain::Room>> Find(const domain::Context& ctx) = 0;
  virtual domain::Result<domain::Room> FindById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Result<std::vector<domain::Room>> FindByIds(const domain::Context& ctx,
                                                              const std::vector<std::string>& ids) = 0;
  virtual domain::Result<domain::Room> FindByCode(const domain::Context& ctx, const std::string& code) = 0;
  virtual domain::Result<std::vector<domain::Room>> FindByCodes(const domain::Context& ctx,
                                                                const std::vector<std::string>& codes) = 0;
  virtual domain::Result<std::vector<domain::Room>> FindByCodesTx(db::Tx& tx,
                                                                  const std::vector<std::string>& codes) = 0;
  virtual domain::Error DeleteAllTx(db::Tx& tx) = 0;
};

std::shared_ptr<RoomRepository> NewRoomRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
