#pragma once
// The body of the media upload route.
#include <string>

#include <boost/describe.hpp>

namespace dto {

struct CreateMediaReq {
  std::string parent_id;  // the bank's id
  std::string media;      // JSON route: a PNG or JPEG data URL; upload route: the saved upload's path
  bool is_binnary = false;  // set only by the upload route, whatever the JSON says
};
BOOST_DESCRIBE_STRUCT(CreateMediaReq, (), (parent_id, media, is_binnary))

}  // namespace dto
