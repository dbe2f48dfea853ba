#include "api/media.hpp"

#include "api/respond.hpp"
#include "dto/media.hpp"
#include "http/multipart.hpp"
#include "service/media.hpp"
#include "util/json_record.hpp"

namespace api {

void NewMedia(http::App& app, const container::Service& svc, http::Middleware U) {
  auto s = svc.MediaService;

  app.Post("/api/v1/medias", {U}, [s](http::Ctx& c) {
    dto::CreateMediaReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    // This route only ever takes a data URL: a client must not make the
    // server copy a file lying on its disk.
    req.is_binnary = false;
    auto r = s->Store(c.Context(std::chrono::seconds(15)), req);
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, r.value);
  });

  app.Post("/api/v1/medias-bin", {U}, [s](http::Ctx& c) {
    auto form = http::ParseMultipart(c);
    if (!form.ok()) return c.SendStatus(400);
    const http::FormFile* file = form.value.File("file");
    if (!file) return c.SendStatus(400);
    auto saved = http::SaveUploadedFile(*file);
    if (!saved.ok()) return Fail(c, saved.err);
    http::TempFile tmp(saved.value);

    dto::CreateMediaReq req;
    req.parent_id = form.value.Value("parent_id");
    req.media = tmp.Path();
    req.is_binnary = true;
    auto r = s->Store(c.Context(std::chrono::seconds(15)), req);
    if (!r.ok()) return Fail(c, r.err);
    Ok(c, r.value);
  }, http::Upload());
}

}  // namespace api
