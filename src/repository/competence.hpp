/*
 * Declares the storage contract for blueprints and their items, kept behind one abstract class so
 * that callers depend on neither the SQL nor the pool. Calls that take a db::Tx are meant to join
 * a transaction the caller already holds, so writes to both kinds of record can succeed or fail
 * together. The others take only the context and leave the connection to the implementation.
 * Failures come back as a domain::Error, alone or inside a Result.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "domain/competence.hpp"
#include "domain/competence_item.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace db {
// Names alone are enough here, because Pool and Tx appear only behind a pointer or a reference.
// Code that calls their methods has to include the real header.
class Pool;
class Tx;
}  // namespace db

namespace repository {

// The filter of the blueprint list: empty `created_by` means every blueprint.
struct QueryCompetence {
  std::string created_by;
};

// Blueprints ("competences") and their lines ("competence_items"). Single-row
// finds give an empty record when nothing matches; updates write every column.
class CompetenceRepository {
 public:
  virtual ~CompetenceRepository() = default;
  // Newest first.
  virtual domain::Result<std::vector<domain::Competence>> Find(const domain::Context& ctx, const QueryCompetence& q) = 0;
  // Success doesn't prove that the row exists: an unknown id gives an empty record, so check the
  // record as well as the error.
  virtual domain::Result<domain::Competence> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // No order is promised, unlike Find, so match the results to the ids by their id and not by
  // position.
  virtual domain::Result<std::vector<domain::Competence>> FindByIds(const domain::Context& ctx,
                                                                    const std::vector<std::string>& ids) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Competence& c) = 0;
  // Start from a record that was read in full: a field left at its default overwrites the stored
  // column.
  virtual domain::Error Update(const domain::Context& ctx, const domain::Competence& c) = 0;
  virtual domain::Error DeleteById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error SaveTx(const domain::Context& ctx, db::Tx& tx, const domain::Competence& c) = 0;
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx,
                                  const std::vector<domain::Competence>& list) = 0;
  // Runs in the caller's transaction although its name lacks the Tx suffix, as does
  // DeleteItemAllCtx.
  virtual domain::Error DeleteAllCtx(const domain::Context& ctx, db::Tx& tx) = 0;

  // Every item, newest first.
  virtual domain::Result<std::vector<domain::CompetenceItem>> FindItems(const domain::Context& ctx) = 0;
  virtual domain::Result<domain::CompetenceItem> FindItemById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Result<std::vector<domain::CompetenceItem>> FindItemByIds(const domain::Context& ctx,
                                                                            const std::vector<std::string>& ids) = 0;
  // The items of these blueprints, oldest first.
  virtual domain::Result<std::vector<domain::CompetenceItem>> FindItemByCompetence(
      const domain::Context& ctx, const std::vector<std::string>& competence_ids) = 0;
  virtual domain::Error SaveItem(const domain::Context& ctx, const domain::CompetenceItem& item) = 0;
  virtual domain::Error SaveItemAllTx(const domain::Context& ctx, db::Tx& tx,
                                      const std::vector<domain::CompetenceItem>& items) = 0;
  virtual domain::Error UpdateItem(const domain::Context& ctx, const domain::CompetenceItem& item) = 0;
  virtual domain::Error UpdateItemTx(const domain::Context& ctx, db::Tx& tx, const domain::CompetenceItem& item) = 0;
  virtual domain::Error DeleteItemById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error DeleteItemAllCtx(const domain::Context& ctx, db::Tx& tx) = 0;
};

std::shared_ptr<CompetenceRepository> NewCompetenceRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
