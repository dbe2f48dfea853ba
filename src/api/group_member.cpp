/*
 * Connects the group member routes to their service. Each handler takes its input from a different
 * place: the query for the page, the JSON body for adding and deleting, a multipart form for the
 * workbook.
 */
#include "api/group_member.hpp"

#include "api/respond.hpp"
#include "dto/group.hpp"
#include "dto/peserta.hpp"
#include "service/group_member.hpp"

namespace api {

void NewGroupMember(http::App& app, const container::Service& svc, const http::Middleware& u,
                    const middleware::GuardFactory& z) {
  auto s = svc.GroupMemberService;
  using std::chrono::seconds;

  app.Get("/api/v1/group-members", {u, z("0022A")}, Call([s](http::Ctx& c) {
            dto::QueryGroupMember q;
            q.pagination = QueryPage(c);
            q.GroupId = c.Query("group_id");
            return s->Index(c.Context(), q);
          }));

  app.Post("/api/v1/group-members", {u, z("0022B")},
           WithBody<dto::CreateGroupMemberReq>([s](http::Ctx& c, dto::CreateGroupMemberReq& req) {
             return s->Store(c.Context(), req);
           }));

  // A POST with its own path, since the ids to delete travel in the body.
  app.Post("/api/v1/group-members/delete", {u, z("0022C")},
           WithIds(BodyRead{}, &dto::PesertaIdsReq::id, [s](http::Ctx& c, dto::PesertaIdsReq& req) {
             return s->Delete(c.Context(), req.id);
           }));

  app.Post("/api/v1/group-members/upload-master", {u, z("0022D")},
           WithUpload("master", [s](http::Ctx& c, const http::Multipart& form, const std::string& path) {
             const std::string group_id = form.Value("id");
             // The import gets 60 seconds instead of the default time limit.
             auto ctx = c.Context(seconds(60));
             // The form's "id" picks the import: with "7" the rows go into group 7, while a
             // missing or empty id leaves the groups to the workbook.
             return group_id.empty() ? s->StoreFromPrnExcel(ctx, path) : s->StoreFromExcel(ctx, group_id, path);
           }),
           http::Upload());
}

}  // namespace api
