#pragma once
// The participant cards of an exam event: who the pupil is, the room of the
// pupil's seat in the event and the event's exams with session and start time.
#include <string>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/pagination.hpp"
#include "dto/peserta.hpp"
#include "dto/student_card.hpp"

namespace service {

class StudentCardService {
 public:
  StudentCardService(container::Repository repo, container::Helper help)
      : repo_(std::move(repo)), help_(std::move(help)) {}
  // One page of cards; pupils of every status. The same few reads whatever
  // the page size: everything is joined in memory.
  domain::Result<dto::Pagination<dto::StudentCard>> StudentCard(const domain::Context& ctx,
                                                                const std::string& event_id, dto::QueryPeserta q);

 private:
  container::Repository repo_;
  container::Helper help_;
};

}  // namespace service
