#pragma once
// The response envelope every JSON answer of the API carries:
//   {"code": "..", "timestamp": RFC 3339 local time, "message": "..", "data": ..}
// in that key order. Handlers pick the HTTP status; these functions build
// only the body.
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/json_record.hpp"
#include "util/validation.hpp"

namespace util {

inline constexpr std::string_view kCodeSuccess = "00";
inline constexpr std::string_view kCodeFailure = "01";
inline constexpr std::string_view kCodeValidation = "12";  // with HTTP 412
inline constexpr std::string_view kCodeUjianNotFound = "17";  // with HTTP 400

// The envelope with any code, message and payload, stamped now.
Json MakeResponse(std::string_view code, std::string_view message, Json data);
std::string Response(std::string_view code, std::string_view message, Json data);

// "00", "success", the payload.
Json NewSuccessResponseJson(Json data);
std::string NewSuccessResponse(Json data);
// A described record (or any type util::ToJson maps) as the payload.
template <class T>
std::string NewSuccessResponseOf(const T& data) {
  return NewSuccessResponse(ToJson(data));
}

// "01", the failure text, data "".
Json NewErrResponseJson(std::string_view message);
std::string NewErrResponse(std::string_view message);

// "12", the text of ErrValidation, data the field messages.
Json NewValidationResponseJson(const FieldMessage& fields);
std::string NewValidationResponse(const FieldMessage& fields);

}  // namespace util
