#pragma once
// multipart/form-data bodies: the fields and files of an upload.
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "domain/error.hpp"
#include "http/types.hpp"

namespace http {

struct FormFile {
  std::string field;         // form field name
  std::string filename;      // as the client sent it: never use it as a path
  std::string content_type;
  std::string data;          // the file's bytes, when small
  // A file part past 16 MiB stays on disk instead: its path (removed with the
  // last copy of this record), and `data` is empty.
  std::string path;
  std::shared_ptr<const void> path_owner;
  std::uint64_t Size() const;
};

struct Multipart {
  std::multimap<std::string, std::string> values;  // plain fields
  std::vector<FormFile> files;

  std::string Value(const std::string& name) const;       // "" when absent
  const FormFile* File(const std::string& name) const;    // first file of that field, or null
};

// Parses the request body when it is multipart/form-data; an error otherwise.
// Reads a spooled body from its file; file parts past `spool_threshold` go to
// temporary files of their own.
domain::Result<Multipart> ParseMultipart(const Ctx& c, std::size_t spool_threshold = 16 << 20);

// The parameters of a header value like `form-data; name="x"; filename="y"`,
// names in lower case; quoted values unescaped. The first of a repeated name wins.
std::map<std::string, std::string> HeaderParams(std::string_view value);

// Writes the file into the system's temporary folder under a generated name
// (the client's name only lends its extension) and gives the path. The caller
// removes it after use (see TempFile).
domain::Result<std::string> SaveUploadedFile(const FormFile& f);

// Removes a file when it goes out of scope, on every way out.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace http
