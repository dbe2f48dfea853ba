#pragma once
// Stored question row and option rows back to the editor's record, so that
// the editor shows the question as it was entered.
#include <string>
#include <vector>

#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"
#include "dto/soal_editor.hpp"

namespace collection {

class AlphaReverseCollection {
 public:
  // jws: the question's option rows in "created_at" order. asset_base_url is
  // the configured Server.ServerAssetURL, put back where "{{.BaseURL}}" stands.
  AlphaReverseCollection(domain::Soal soal, std::vector<domain::JawabanSoal> jws, std::string asset_base_url);

  // For a type outside 1 to 14 and 16 (15 included) an all-empty record.
  // "used" is left false for the caller.
  dto::CreateSoalReq Get() const;

 private:
  domain::Soal soal_;
  std::vector<domain::JawabanSoal> jws_;
  std::string base_url_;
};

}  // namespace collection
