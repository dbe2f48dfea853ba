#pragma once
#include <memory>

#include "container/container.hpp"
#include "http/app.hpp"

namespace service { class JawabanPesertaService; }

namespace api {

// The answer-sheet handlers of the participant exam routes: the sheet itself
// (GET delta), an answer (POST submit), the unsure mark (POST ragu) and an
// essay photo (POST upload). Each takes the participant from the guard.
http::Handler UjianDelta(std::shared_ptr<service::JawabanPesertaService> s);
http::Handler UjianSubmit(std::shared_ptr<service::JawabanPesertaService> s);
http::Handler UjianRagu(std::shared_ptr<service::JawabanPesertaService> s);
http::Handler UjianUpload(std::shared_ptr<service::JawabanPesertaService> s);

// Registers the four routes under "/api/v1/ujian-peserta/" with the
// participant guard P.
void NewJawabanPeserta(http::App& app, const container::Service& svc, const http::Middleware& P);

}  // namespace api
