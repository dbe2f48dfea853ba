/*
 * Builds the JSON body of API answers. The success, failure and validation builders all go through
 * MakeResponse, so the key order and the time stamp are set in one place, and the string forms
 * only dump what their Json counterparts return.
 */
#include "util/envelope.hpp"

#include "domain/errors.hpp"
#include "util/time.hpp"

namespace util {

Json MakeResponse(std::string_view code, std::string_view message, Json data) {
  Json j = Json::object();
  j["code"] = code;
  j["timestamp"] = FormatRFC3339(Now());
  j["message"] = message;
  j["data"] = std::move(data);
  return j;
}

std::string Response(std::string_view code, std::string_view message, Json data) {
  return Dump(MakeResponse(code, message, std::move(data)));
}

Json NewSuccessResponseJson(Json data) { return MakeResponse(kCodeSuccess, "success", std::move(data)); }
std::string NewSuccessResponse(Json data) { return Dump(NewSuccessResponseJson(std::move(data))); }

// The payload is an empty string, not null or an object.
Json NewErrResponseJson(std::string_view message) { return MakeResponse(kCodeFailure, message, ""); }
std::string NewErrResponse(std::string_view message) { return Dump(NewErrResponseJson(message)); }

Json NewValidationResponseJson(const FieldMessage& fields) {
  // Starting from an object keeps `data` a JSON object even when there are no field messages.
  Json data = Json::object();
  for (const auto& [k, v] : fields) data[k] = v;
  return MakeResponse(kCodeValidation, domain::ErrValidation.text, std::move(data));
}
std::string NewValidationResponse(const FieldMessage& fields) { return Dump(NewValidationResponseJson(fields)); }

}  // namespace util
