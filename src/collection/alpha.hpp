#pragma once
// The question editor's mapping: one editor record (dto::CreateSoalReq) to the
// stored question row and its option rows (domain/soal_form.hpp gives the
// documents). Reads no database; takes clock readings and makes ids.
#include <string>
#include <vector>

#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"
#include "dto/soal_editor.hpp"

namespace collection {

struct AlphaResult {
  domain::Soal soal;  // empty (id "") when the type has no mapping
  std::vector<domain::JawabanSoal> jawabans;
};

class AlphaCollection {
 public:
  // asset_base_url is the configured Server.ServerAssetURL: links that start
  // with it are stored with "{{.BaseURL}}" in its place, and the listening
  // audio link "<asset base>/wormhole/<path>" is stored as <path>.
  AlphaCollection(dto::CreateSoalReq req, std::string asset_base_url);

  // Types 1 to 14 and 16; any other type (15 included) gives an empty
  // question row and no option rows.
  AlphaResult Get() const;

 private:
  dto::CreateSoalReq req_;
  std::string base_url_;
};

// Every occurrence of the asset base URL replaced by "{{.BaseURL}}"; the text
// unchanged when the base URL is empty.
std::string ReplaceBaseURL(std::string_view text, std::string_view asset_base_url);

}  // namespace collection
