#pragma once
// Identifiers: UUID v4 for records, ULID for generated names and change-log ids.
#include <string>
#include <string_view>

namespace util {

// Random version-4 UUID, lower-case canonical 8-4-4-4-12 form.
std::string NewUUID();
// 26 characters of Crockford base32: 48-bit Unix milliseconds then 80 random
// bits. ULIDs made by this process in the same millisecond sort in the order
// they were made.
std::string NewULID();
// The same 26-character form with all 128 bits random: an id that tells
// nothing about when, or after which other id, it was made. For ids a reader
// must not be able to order, such as the items of a question's key.
std::string NewRandomULID();

// Canonical 8-4-4-4-12 form with lower-case hex digits, any version.
bool IsUUID(std::string_view s);
// As IsUUID, with version digit 4 and variant digit 8, 9, a or b.
bool IsUUID4(std::string_view s);

}  // namespace util
