#pragma once
// Background tasks that append the old state of a used bank or question to
// the change log. Each runs on its own thread, after the request has been
// answered or independently of it, with a context without deadline; a failure
// is logged as a warning and never reaches the request.
#include <vector>

#include "container/container.hpp"
#include "domain/banksoal.hpp"
#include "domain/context.hpp"
#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"

namespace service {

// Question update: the question and its options as stored before the update.
void PostUpdate(const domain::Context& ctx, const container::Repository& repo, domain::Soal old,
                std::vector<domain::JawabanSoal> old_options);
// Question delete: the deleted questions (in "created_at" order) and their options.
void PostDestroy(const domain::Context& ctx, const container::Repository& repo, std::vector<domain::Soal> deleted,
                 std::vector<domain::JawabanSoal> options);
// Bank update and delete: the bank as stored before the change.
void AfterUpdate(const domain::Context& ctx, const container::Repository& repo, domain::Banksoal old);
void AfterDelete(const domain::Context& ctx, const container::Repository& repo, domain::Banksoal old);

}  // namespace service
