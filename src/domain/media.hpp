#pragma once
// A bank's media folder or one stored file in it (table "medias"). A folder
// row's parent is the bank; a file row's parent is the folder row.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Media {
  std::string id;    // UUID
  std::string name;  // folder: "directory-media-" + ULID; file: storage-relative path
  bool is_directory = false;
  std::optional<std::string> parent_id;
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(Media, (), (id, name, is_directory, parent_id, created_at, updated_at))

}  // namespace domain
