#pragma once
// The item-analysis workbook of a bank: its statistics as a block of labelled
// values, then one row per question with its counts, points, difficulty and
// discrimination indices and their one-word readings. Every value is written
// as text.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"
#include "domain/banksoal.hpp"
#include "domain/banksoal_summary.hpp"
#include "domain/error.hpp"
#include "domain/matpel.hpp"
#include "domain/soal.hpp"
#include "domain/soal_summary.hpp"
#include "util/slug.hpp"

namespace collection::banksoal_summary {

// The workbook is named by the bank code's slug.
using util::Slug;

// Difficulty: correct answers per answer row (0 without rows), read as
// "Sulit" below 0.3, "Sedang" up to 0.7, "Mudah" above.
double DifficultyIndex(const domain::SoalSummary& s);
std::string_view DifficultyText(double index);
// Discrimination: point spread per answer row (0 without rows), read as
// "Kurang" below 0.1, "Cukup" up to 0.2, "Baik" above.
double DiscriminationIndex(const domain::SoalSummary& s);
std::string_view DiscriminationText(double index);

class Excel {
 public:
  Excel(domain::Banksoal bk, domain::Matpel mp, domain::BanksoalSummary sm,
        std::unordered_map<std::string, domain::SoalSummary> solS, std::vector<domain::Soal> sol, config::Config cnf)
      : bk_(std::move(bk)),
        mp_(std::move(mp)),
        sm_(std::move(sm)),
        solS_(std::move(solS)),
        sol_(std::move(sol)),
        cnf_(std::move(cnf)) {}

  // Writes the workbook to "excel-output" under the storage folder, named by
  // the bank code's slug, the Unix second and 128 random bits, and gives its
  // path relative to the storage folder. No file is left behind on failure.
  domain::Result<std::string> Generate() const;

 private:
  domain::Banksoal bk_;
  domain::Matpel mp_;
  domain::BanksoalSummary sm_;
  std::unordered_map<std::string, domain::SoalSummary> solS_;  // newest row per question id
  std::vector<domain::Soal> sol_;                              // in the bank's order
  config::Config cnf_;
};

inline Excel NewExcel(domain::Banksoal bk, domain::Matpel mp, domain::BanksoalSummary sm,
                      std::unordered_map<std::string, domain::SoalSummary> solS, std::vector<domain::Soal> sol,
                      config::Config cnf) {
  return Excel(std::move(bk), std::move(mp), std::move(sm), std::move(solS), std::move(sol), std::move(cnf));
}

}  // namespace collection::banksoal_summary
