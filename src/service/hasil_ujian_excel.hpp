#pragma once
// The result export: one schedule's results as a workbook in one of three
// layouts ("1" points per question, "2" chosen options, "3" competence
// points), answered as the file's asset URL.
#include <memory>
#include <string>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/hasil_ujian.hpp"

namespace container {
struct Repository;
struct Helper;
}  // namespace container

namespace service {

// The layout is none of "1", "2", "3".
extern const domain::ErrorKind ErrUnknownExcelType;

class HasilUjianExcelService {
 public:
  virtual ~HasilUjianExcelService() = default;
  // Reads the schedule, its matching results and what the sheets show, each
  // with one query whatever the number of results, and writes the workbook;
  // the answer rows are read a few hundred participants at a time as their
  // rows are written. The competence layout refuses a bank without
  // competence before the questions and answers are read.
  virtual domain::Result<std::string> Excel(const domain::Context& ctx, const dto::QueryHasilUjian& q) = 0;
};

std::shared_ptr<HasilUjianExcelService> NewHasilUjianExcelService(const container::Repository& repo,
                                                                  const container::Helper& help);

}  // namespace service
