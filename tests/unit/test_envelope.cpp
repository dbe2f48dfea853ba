/*
 * Pins the exact JSON text of the response envelopes, key order included, and the way error values
 * are compared. The timestamp differs on each run, so Split swaps it for a fixed mark and hands
 * the real one back to be checked as RFC 3339 on its own.
 */
#include <gtest/gtest.h>

#include "domain/errors.hpp"
#include "util/envelope.hpp"

namespace unit_envelope {

namespace {
// The envelope's text with the timestamp value blanked, and that timestamp.
std::pair<std::string, std::string> Split(const std::string& body) {
  auto j = util::Json::parse(body);
  // Copied out before it is overwritten. Assigning to an existing key keeps its position, so the
  // dumped text still shows the original key order.
  std::string ts = j["timestamp"];
  j["timestamp"] = "T";
  return {j.dump(), ts};
}
}  // namespace

TEST(Envelope, ShapesAndKeyOrder) {
  // A plain error carries an empty string as data, and the not-found response carries the empty
  // array it was given.
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {util::NewSuccessResponse(util::Json{{"b", 1}, {"a", "<"}}),
       R"({"code":"00","timestamp":"T","message":"success","data":{"b":1,"a":"<"}})"},
      {util::NewErrResponse(domain::ErrUserNotFound.text),
       R"({"code":"01","timestamp":"T","message":"user tidak ditemukan","data":""})"},
      {util::NewValidationResponse({{"name", {"Field Name wajib diisi"}}}),
       R"({"code":"12","timestamp":"T","message":"beberapa data yang dikirim tidak valid, pastikan semua field terisi",)"
       R"("data":{"name":["Field Name wajib diisi"]}})"},
      {util::Response(util::kCodeUjianNotFound, domain::ErrUjianNotFound.text, util::Json::array()),
       R"({"code":"17","timestamp":"T","message":"ujian tidak ditemukan, silakan kembali ke halaman sebelumnya","data":[]})"},
  };
  for (const auto& c : cases) {
    auto [shape, ts] = Split(c.body);
    EXPECT_EQ(shape, c.want);
    EXPECT_TRUE(util::ParseRFC3339(ts)) << ts;
  }
  // The writer's HTML escapes apply to the envelope too.
  EXPECT_NE(util::NewErrResponse("a<b").find("a\\u003cb"), std::string::npos);
}

// A wrapped error still matches the value it came from, despite the added prefix, and wrapping
// leaves the text of e itself unchanged.
TEST(Envelope, ErrorValuesMatchByIdentity) {
  domain::Error e = domain::ErrDataNotFound;
  EXPECT_TRUE(e.Wrap("banksoal: ").Is(domain::ErrDataNotFound));
  EXPECT_FALSE(e.Is(domain::ErrUserNotFound));
  EXPECT_EQ(e.Text(), "Data yang diminta tidak ditemukan");
}

}  // namespace unit_envelope
