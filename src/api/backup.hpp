#pragma once
#include <functional>
#include <string>

#include "container/container.hpp"
#include "domain/error.hpp"
#include "http/app.hpp"

namespace api {

// The full-backup routes.
void NewBackup(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z);

// Saves the upload of the field "master" under a generated name in the
// temporary folder, runs `restore` on its path and answers; the file goes
// on every way out.
void RestoreUpload(http::Ctx& c, const std::function<domain::Error(const std::string&)>& restore);

}  // namespace api
