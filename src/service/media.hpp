#pragma once
// Files of a question bank in its media folder under the storage folder.
#include <memory>
#include <string>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/media.hpp"

namespace service {

class MediaService {
 public:
  virtual ~MediaService() = default;
  // Stores one file in the media folder of req.parent_id (made on first use)
  // and gives its public URL. With is_binnary clear, req.media is a PNG or
  // JPEG data URL; with it set, req.media is the path of an upload the
  // caller has just saved (never a path taken from a client).
  virtual domain::Result<std::string> Store(const domain::Context& ctx, const dto::CreateMediaReq& req) = 0;
};

std::shared_ptr<MediaService> NewMediaService(container::Repository repo, container::Helper helper,
                                              config::Config cfg);

}  // namespace service
