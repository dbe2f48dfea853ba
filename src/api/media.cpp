#include "api/media.hpp"

#include "api/respond.hpp"
#include "dto/media.hpp"
#include "service/media.hpp"

namespace api {

void NewMedia(http::App& app, const container::Service& svc, http::Middleware U, std::size_t image_max_bytes) {
  auto s = svc.MediaService;
  // The editor's largest body: one image of the largest size as base64,
  // with room for its data-URL head and the JSON around it.
  const std::size_t body_limit = (image_max_bytes + 2) / 3 * 4 + (64 << 10);
  app.Post("/api/v1/medias", {U}, WithBody<dto::CreateMediaReq>([s](http::Ctx& c, dto::CreateMediaReq& req) {
             // This route only ever takes a data URL: a client must not make the
             // server copy a file lying on its disk.
             req.is_binnary = false;
             return s->Store(c.Context(), req);
           }),
           http::BodyLimit(body_limit));

  app.Post("/api/v1/medias-bin", {U},
           WithUpload("file", [s](http::Ctx& c, const http::Multipart& form, const std::string& path) {
             dto::CreateMediaReq req;
             req.parent_id = form.Value("parent_id");
             req.media = path;
             req.is_binnary = true;
             return s->Store(c.Context(), req);
           }),
           http::Upload());
}

}  // namespace api
