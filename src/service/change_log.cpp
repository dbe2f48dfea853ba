/*
 * Records the earlier state of questions and banks through the trash repository, but only for
 * those that stored answers refer to. The public functions take the old entities by value and move
 * them into a detached thread, so control returns to the caller without waiting for the repository
 * calls. Entries written by one task share one ULID, which ties a question to its options.
 */
#include "service/change_log.hpp"

#include <thread>

#include "collection/collection.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/trash.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {
namespace {

// The task's own context: the request id for its log lines, no deadline.
domain::Context TaskContext(const domain::Context& ctx) {
  domain::Context c = ctx;
  // The task may still be running when the request's time is up, so the request's deadline must
  // not apply to it.
  c.deadline.reset();
  return c;
}

template <class F>
void Background(F&& f) {
  // The thread is detached, so the lambda has to own the callable: the caller's frame may be gone
  // before f runs.
  std::thread([f = std::forward<F>(f)]() mutable {
    try {
      f();
    } catch (...) {
      // A change-log task must never take the process down.
    }
  }).detach();
}

// A failed lookup counts as unused, so nothing is recorded for that question.
bool QuestionUsed(const domain::Context& ctx, const container::Repository& repo, const domain::Soal& s) {
  auto used = repo.JawabanPesertaRepository->ExistsByBanksoalIdSoalId(ctx, s.banksoal_id, s.id);
  return used.ok() && used.value;
}

void Store(const domain::Context& ctx, const container::Repository& repo, const char* loc, const std::string& action,
           const std::string& cor, const util::Json& entity) {
  if (auto err = repo.TrashRepository->Store(ctx, action, cor, entity)) util::Warn(ctx, std::string(loc) + err.Text());
}

void BankTask(const domain::Context& ctx, const container::Repository& repo, domain::Banksoal old, const char* action) {
  // `action` is captured as a bare pointer and must outlive the thread; both callers pass string
  // literals.
  Background([ctx = TaskContext(ctx), repo, old = std::move(old), action] {
    std::string cor = util::NewULID();
    auto used = repo.JawabanPesertaRepository->ExistsByBanksoalId(ctx, old.id);
    if (!used.ok() || !used.value) return;
    Store(ctx, repo, "[ID:1733586199]", action, cor, repository::TrashEntity(old));
  });
}

}  // namespace

void PostUpdate(const domain::Context& ctx, const container::Repository& repo, domain::Soal old,
                std::vector<domain::JawabanSoal> old_options) {
  Background([ctx = TaskContext(ctx), repo, old = std::move(old), opts = std::move(old_options)] {
    if (!QuestionUsed(ctx, repo, old)) return;
    std::string cor = util::NewULID();
    // The two writes are independent: if this one fails, the options are still written under the
    // same `cor`.
    Store(ctx, repo, "[ID:1733583274]", "UPDATE_QUESTION", cor, repository::TrashEntity(old));
    Store(ctx, repo, "[ID:1733583943]", "UPDATE_QUESTION", cor, repository::TrashEntity(opts));
  });
}

void PostDestroy(const domain::Context& ctx, const container::Repository& repo, std::vector<domain::Soal> deleted,
                 std::vector<domain::JawabanSoal> options) {
  Background([ctx = TaskContext(ctx), repo, deleted = std::move(deleted), options = std::move(options)] {
    std::string cor = util::NewULID();
    // Grouping once lets the loop find each question's options by key. Two used questions with
    // options give four entries, all with one `cor`.
    auto by_question = collection::Collection<domain::JawabanSoal>(options).GroupKeyString(
        [](const domain::JawabanSoal& j) { return j.soal_id; });
    for (const auto& s : deleted) {
      if (!QuestionUsed(ctx, repo, s)) continue;
      Store(ctx, repo, "[ID:1733582775]", "DELETE_QUESTION", cor, repository::TrashEntity(s));
      auto it = by_question.find(s.id);
      if (it != by_question.end() && !it->second.empty())
        Store(ctx, repo, "[ID:1733583763]", "DELETE_QUESTION", cor, repository::TrashEntity(it->second));
    }
  });
}

void AfterUpdate(const domain::Context& ctx, const container::Repository& repo, domain::Banksoal old) {
  BankTask(ctx, repo, std::move(old), "UPDATE_QUESTION_BANK");
}

void AfterDelete(const domain::Context& ctx, const container::Repository& repo, domain::Banksoal old) {
  BankTask(ctx, repo, std::move(old), "DELETE_QUESTION_BANK");
}

}  // namespace service
