/*
 * Stores pupils' exam sessions in siswa_ujians and moves them through their states. Plain reads go
 * through One or Many; the ForUpdateTx reads lock rows for a later write in the same transaction.
 * The narrow updates carry their state condition in the WHERE clause and report whether a row
 * changed, so check and write are one step. ShadowStart and RunningSessionFrom build SQL text
 * outside the class, which lets other queries use the same definition of a running session.
 */
#include "repository/siswa_ujian.hpp"

#include "component/paginate.hpp"
#include "component/row.hpp"
#include "domain/jadwal.hpp"
#include "util/local_time.hpp"

namespace repository {
namespace {

class siswaUjianRepository final : public SiswaUjianRepository {
 public:
  explicit siswaUjianRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error Save(const domain::Context& ctx, const domain::SiswaUjian& s) override {
    auto [sql, params] = db::InsertStatement("siswa_ujians", s);
    return pool_->Exec(ctx, sql, params).err;
  }

  // Leaves it to the unique index on (peserta_id, jadwal_id) to decide, with no read beforehand.
  // If two requests insert the same pair at once, one affects 1 row and gets true, the other
  // affects 0 and gets false. On false the stored row may differ from s, so the caller has to read
  // it to use it.
  domain::Result<bool> SaveIfAbsent(const domain::Context& ctx, const domain::SiswaUjian& s) override {
    auto [sql, params] = db::InsertStatement("siswa_ujians", s);
    auto n = pool_->Exec(ctx, sql + " ON CONFLICT (peserta_id, jadwal_id) DO NOTHING", params);
    if (!n.ok()) return n.err;
    return n.value > 0;
  }

  domain::Error Update(const domain::Context& ctx, const domain::SiswaUjian& s) override {
    auto [sql, params] = UpdateAll(s);
    return pool_->Exec(ctx, sql, params).err;
  }

  // Writes the whole record, so a stale copy would put old values back over newer ones. Reading it
  // with FindByIdForUpdateTx in the same transaction keeps other writers out until the commit.
  domain::Error UpdateTx(db::Tx& tx, const domain::SiswaUjian& s) override {
    auto [sql, params] = UpdateAll(s);
    return tx.Exec(sql, params).err;
  }

  domain::Result<domain::SiswaUjian> FindById(const domain::Context& ctx, const std::string& id) override {
    return One(ctx, " WHERE id = $1 LIMIT 1", db::P(id));
  }

  // The row lock lasts until the transaction ends, and other updates of the row wait for it. An
  // unknown id gives a default record and locks nothing.
  domain::Result<domain::SiswaUjian> FindByIdForUpdateTx(db::Tx& tx, const std::string& id) override {
    auto rows = tx.Query("SELECT " + db::ColumnList<domain::SiswaUjian>() + " FROM siswa_ujians WHERE id = $1 FOR UPDATE",
                         db::P(id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::SiswaUjian{};
    return db::Scan<domain::SiswaUjian>(rows.value, 0);
  }

  // Locks the rows in id order, whatever the order of ids. Two calls with {a, b} and {b, a} both
  // take a first, so one waits for the other; taken in opposite orders, each could hold the row
  // the other needs and deadlock. The result is in id order too, without the ids that have no row.
  domain::Result<std::vector<domain::SiswaUjian>> FindByIdsForUpdateTx(db::Tx& tx,
                                                                      const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::SiswaUjian>{};
    auto rows = tx.Query("SELECT " + db::ColumnList<domain::SiswaUjian>() +
                             " FROM siswa_ujians WHERE id = ANY($1::text[]) ORDER BY id FOR UPDATE",
                         {db::ArrayParam(ids)});
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::SiswaUjian>(rows.value);
  }

  // Takes no locks. A repeated id yields its row once and an unknown id yields none, so results
  // must be matched by id and not by position.
  domain::Result<std::vector<domain::SiswaUjian>> FindByIds(const domain::Context& ctx,
                                                            const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::SiswaUjian>{};
    return Many(ctx, " WHERE id = ANY($1::text[])", {db::ArrayParam(ids)});
  }

  domain::Error DeleteById(const domain::Context& ctx, const std::string& id) override {
    return pool_->Exec(ctx, "DELETE FROM siswa_ujians WHERE id = $1", db::P(id)).err;
  }

  domain::Error DeleteByIdTx(db::Tx& tx, const std::string& id) override {
    return tx.Exec("DELETE FROM siswa_ujians WHERE id = $1", db::P(id)).err;
  }

  domain::Result<std::vector<domain::SiswaUjian>> FindByPesertaId(const domain::Context& ctx,
                                                                  const std::string& peserta_id) override {
    return Many(ctx, " WHERE peserta_id = $1", db::P(peserta_id));
  }

  domain::Result<std::vector<domain::SiswaUjian>> FindByJadwalId(const domain::Context& ctx,
                                                                 const std::string& jadwal_id) override {
    return Many(ctx, " WHERE jadwal_id = $1", db::P(jadwal_id));
  }

  domain::Result<domain::SiswaUjian> FindByPesertaIdAndBanksoalId(const domain::Context& ctx,
                                                                  const std::string& peserta_id,
                                                                  const std::string& banksoal_id) override {
    return One(ctx, " WHERE peserta_id = $1 AND banksoal_id = $2 LIMIT 1", db::P(peserta_id, banksoal_id));
  }

  domain::Result<domain::SiswaUjian> FindByPesertaIdAndJadwalId(const domain::Context& ctx,
                                                                const std::string& peserta_id,
                                                                const std::string& jadwal_id) override {
    return One(ctx, " WHERE peserta_id = $1 AND jadwal_id = $2 LIMIT 1", db::P(peserta_id, jadwal_id));
  }

  domain::Result<domain::SiswaUjian> FindByPesertaIdAndBanksoalIdAndJadwalId(const domain::Context& ctx,
                                                                             const std::string& peserta_id,
                                                                             const std::string& banksoal_id,
                                                                             const std::string& jadwal_id) override {
    return One(ctx, " WHERE peserta_id = $1 AND banksoal_id = $2 AND jadwal_id = $3 LIMIT 1",
               db::P(peserta_id, banksoal_id, jadwal_id));
  }

  domain::Result<std::vector<domain::SiswaUjian>> FindByPesertaIdAndJadwalIds(
      const domain::Context& ctx, const std::string& peserta_id, const std::vector<std::string>& jadwal_ids) override {
    if (jadwal_ids.empty()) return std::vector<domain::SiswaUjian>{};
    // The braces mix a single value with an array, so each is converted explicitly; their order
    // gives $1 and $2.
    return Many(ctx, " WHERE peserta_id = $1 AND jadwal_id = ANY($2::text[])",
                {db::ToParam(peserta_id), db::ArrayParam(jadwal_ids)});
  }

  // Of the pupil's running sessions that count for today, returns the one with the earliest
  // mulai_ujian, or a default record when there is none. RunningSessionFrom holds the exact
  // conditions.
  domain::Result<domain::SiswaUjian> FindActiveLatestByPesertaId(const domain::Context& ctx,
                                                                 const std::string& peserta_id) override {
    // Built once, on the first call, and then shared, which works because the text holds only
    // placeholders. The columns carry the prefix su. because the query joins jadwals, which also
    // has columns such as id and status_ujian.
    static const db::Prepared sql{"SELECT " + db::ColumnList<domain::SiswaUjian>("su.") +
                                  RunningSessionFrom("$1", "$2")};
    // The start of the day is worked out on each call and sent as a parameter, so the limit moves
    // on at midnight although the statement itself is static.
    auto rows = pool_->Query(ctx, sql, db::P(peserta_id, util::StartOfLocalDay(util::Now())));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::SiswaUjian{};
    return db::Scan<domain::SiswaUjian>(rows.value, 0);
  }

  // Builds one WHERE clause from the schedule, which always applies, and up to three optional
  // filters. Each value is pushed before its number is taken from params.size(), so numbers stay
  // right when a filter is skipped: with no Peserta but a status and groups, the status is $2 and
  // the groups are $3.
  domain::Result<dto::Pagination<domain::SiswaUjian>> Paginate(const domain::Context& ctx,
                                                               const domain::QuerySiswaUjian& q) override {
    db::Params params{db::ToParam(q.JadwalId)};
    std::string where = " WHERE siswa_ujians.jadwal_id = $1";
    // Finds the text anywhere in no_ujian. EXISTS keeps the query on siswa_ujians alone, so the
    // unqualified column names in the select list and the ORDER BY stay unambiguous.
    if (!q.Peserta.empty()) {
      params.push_back(db::ToParam(q.Peserta));
      where += " AND EXISTS (SELECT 1 FROM pesertas p WHERE p.id = siswa_ujians.peserta_id AND p.no_ujian LIKE '%' || $" +
               std::to_string(params.size()) + " || '%')";
    }
    // Status 0 is a real state, the one UpdateStart starts from, so a negative number is what
    // turns this filter off.
    if (q.Status >= 0) {
      params.push_back(db::ToParam(q.Status));
      where += " AND siswa_ujians.status_ujian = $" + std::to_string(params.size());
    }
    // With EXISTS a pupil who belongs to two of the chosen groups is still listed once; a join
    // would repeat the session and upset the paging.
    if (!q.GroupId.empty()) {
      params.push_back(db::ArrayParam(q.GroupId));
      where += " AND EXISTS (SELECT 1 FROM group_members gm WHERE gm.student_id = siswa_ujians.peserta_id"
               " AND gm.group_id = ANY($" +
               std::to_string(params.size()) + "::text[]))";
    }
    auto w = dto::PageWindow::Of(q.page, q.perPage);
    return db::PageQuery<domain::SiswaUjian>(
        *pool_, ctx, "SELECT " + db::ColumnList<domain::SiswaUjian>() + " FROM siswa_ujians", "siswa_ujians", where,
        " ORDER BY created_at DESC, id", params, w, dto::ToRule::kOffsetPlusRows,
        [&](const std::string& sql, const db::Params& p) -> domain::Result<std::vector<domain::SiswaUjian>> {
          auto rows = pool_->Query(ctx, sql, p);
          if (!rows.ok()) return rows.err;
          return db::ScanAll<domain::SiswaUjian>(rows.value);
        });
  }

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override { return tx.Exec("DELETE FROM siswa_ujians").err; }
  domain::Error DeleteAll(const domain::Context& ctx) override {
    return pool_->Exec(ctx, "DELETE FROM siswa_ujians").err;
  }

  // Starts a session only from status 0 and only while the schedule is active. A second start
  // finds the status already changed, affects 0 rows and returns false, so the first start time is
  // kept. False also covers an unknown id and an inactive schedule. The schedule is looked up by
  // s.jadwal_id, not by the column stored in the session, so the record must carry the right one.
  domain::Result<bool> UpdateStart(const domain::Context& ctx, const domain::SiswaUjian& s) override {
    // The schedule's row is share-locked while its status is read: a pause
    // either waits for this start to commit or has already stopped it.
    auto n = pool_->Exec(ctx,
                         "UPDATE siswa_ujians SET status_ujian = $2, sisa_waktu = $3, mulai_ujian = $4, "
                         "mulai_ujian_shadow = $5, updated_at = $6 WHERE id = $1 AND status_ujian = 0 AND EXISTS "
                         "(SELECT 1 FROM jadwals WHERE id = $7 AND status_ujian = $8 FOR SHARE)",
                         db::P(s.id, s.status_ujian, s.sisa_waktu, s.mulai_ujian, s.mulai_ujian_shadow, s.updated_at,
                               s.jadwal_id, domain::kJadwalStatusActive));
    if (!n.ok()) return n.err;
    return n.value > 0;
  }

  // Writes just the part and transition columns, so it cannot overwrite a remaining time saved
  // meanwhile by UpdateSisaWaktu. False means the session is not in status 1 or does not exist,
  // and nothing was written.
  domain::Result<bool> UpdatePart(const domain::Context& ctx, const domain::SiswaUjian& s) override {
    auto n = pool_->Exec(ctx,
                         "UPDATE siswa_ujians SET last_part = $2, transition_state = $3, transition_start = $4 "
                         "WHERE id = $1 AND status_ujian = 1",
                         db::P(s.id, s.last_part, s.transition_state, s.transition_start));
    if (!n.ok()) return n.err;
    return n.value > 0;
  }

  // Saves the remaining time only while the session has status 1, so a late call cannot alter one
  // that has already left that state; it gets false instead. The statement is prepared once and
  // reused, with the values sent on each call.
  domain::Result<bool> UpdateSisaWaktu(const domain::Context& ctx, const std::string& id,
                                       std::int64_t sisa_waktu) override {
    static const db::Prepared sql{
        "UPDATE siswa_ujians SET sisa_waktu = $2, updated_at = $3 WHERE id = $1 AND status_ujian = 1"};
    auto n = pool_->Exec(ctx, sql, db::P(id, sisa_waktu, util::Now()));
    if (!n.ok()) return n.err;
    return n.value > 0;
  }

 private:
  static std::pair<std::string, db::Params> UpdateAll(const domain::SiswaUjian& s) {
    // Every column, the id included, from the record.
    auto [sql, params] = db::UpdateStatement("siswa_ujians", s);
    return {sql, params};
  }

  // The text in rest is joined straight onto the table name, so it must begin with a space. No row
  // gives a default record without an error; FindById and the other single lookups pass this on to
  // their callers.
  domain::Result<domain::SiswaUjian> One(const domain::Context& ctx, const std::string& rest,
                                         const db::Params& params) {
    auto rows = pool_->Query(ctx, "SELECT " + db::ColumnList<domain::SiswaUjian>() + " FROM siswa_ujians" + rest,
                             params);
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::SiswaUjian{};
    return db::Scan<domain::SiswaUjian>(rows.value, 0);
  }

  // Takes rest in the same form as One. No match is an empty list, not an error.
  domain::Result<std::vector<domain::SiswaUjian>> Many(const domain::Context& ctx, const std::string& rest,
                                                       const db::Params& params) {
    auto rows = pool_->Query(ctx, "SELECT " + db::ColumnList<domain::SiswaUjian>() + " FROM siswa_ujians" + rest,
                             params);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::SiswaUjian>(rows.value);
  }

  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

// SQL for the start time kept as text in su.mulai_ujian_shadow. CASE tests the shape before the
// cast, so an empty or differently written text gives NULL instead of failing the whole query.
// "2024-05-01 08:30:00" and the same with ".25" pass; "2024-05-01T08:30:00" does not. The cast
// through timestamp reads the text as wall-clock time in the database session's time zone. The
// surrounding query must use the alias su.
std::string ShadowStart() {
  return "CASE WHEN su.mulai_ujian_shadow ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}([.][0-9]{1,6})?$'"
         " THEN su.mulai_ujian_shadow::timestamp::timestamptz END";
}

// Returns the query from FROM onwards; the caller puts the SELECT list in front and may use the
// aliases su and j. Both arguments are pasted in as SQL, so they must be placeholders or column
// expressions, never values from a request.
std::string RunningSessionFrom(std::string_view peserta, std::string_view day_start) {
  const std::string p(peserta), d(day_start);
  // A session counts if it was created since day_start or its start plus j.lama seconds reaches
  // day_start. Created and started at 23:30 the day before, it ends at 00:30 with lama 3600 and
  // still counts at midnight; with lama 1200 it ends at 23:50 and does not. When ShadowStart gives
  // NULL, the creation time alone decides.
  return " FROM siswa_ujians su JOIN jadwals j ON j.id = su.jadwal_id"
         " WHERE j.status_ujian = 1 AND su.peserta_id = " + p + " AND su.status_ujian = 1"
         " AND (su.created_at >= " + d + "::timestamptz OR " + ShadowStart() +
         " + make_interval(secs => j.lama) >= " + d + "::timestamptz)"
         " ORDER BY su.mulai_ujian ASC NULLS LAST, su.id ASC LIMIT 1";
}

// The repository shares ownership of the pool, so the pool lives at least as long as the
// repository does.
std::shared_ptr<SiswaUjianRepository> NewSiswaUjianRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<siswaUjianRepository>(std::move(pool));
}

}  // namespace repository
