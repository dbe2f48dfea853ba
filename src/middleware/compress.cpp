// Response compression at the fastest level, in the best encoding the client
// accepts (br, then gzip, then deflate).
#include <brotli/encode.h>
#include <zlib.h>

#include "middleware/middleware.hpp"

namespace middleware {
namespace {

constexpr std::size_t kMinLength = 200;  // smaller bodies are not worth it

// Matches by substring, so "application/json; charset=utf-8" passes. A response with no content
// type counts as compressible.
bool Compressible(std::string_view type) {
  if (type.empty()) return true;
  for (auto t : {"text/", "application/json", "application/javascript", "application/xml", "image/svg+xml",
                 "application/x-javascript"})
    if (type.find(t) != std::string_view::npos) return true;
  return false;
}

bool Zlib(std::string_view in, std::string& out, bool gzip) {
  // Window bits choose the wrapper: 15 gives a zlib stream, 15 + 16 = 31 a gzip one.
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // Sized for the worst case, so a single Z_FINISH call can take the whole input and end the
  // stream.
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return r == Z_STREAM_END;
}

bool Brotli(std::string_view in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  // The bound is 0 when it would overflow; the guess still gives the encoder a buffer.
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  // size goes in as the capacity and comes back as the bytes written.
  if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

// Counts whole tokens only: in "x-gzip, gzip" the hit at 2 follows '-' and is passed over, the one
// at 8 matches.
bool Accepts(std::string_view header, std::string_view enc) {
  std::size_t pos = 0;
  while ((pos = header.find(enc, pos)) != std::string_view::npos) {
    bool start = pos == 0 || header[pos - 1] == ' ' || header[pos - 1] == ',';
    std::size_t end = pos + enc.size();
    bool stop = end == header.size() || header[end] == ',' || header[end] == ';' || header[end] == ' ';
    if (start && stop) {
      auto rest = header.substr(end);
      auto comma = rest.find(',');
      auto param = rest.substr(0, comma);
      // "gzip;q=0" is a refusal, while "gzip;q=0.5" is accepted.
      return param.find("q=0") == std::string_view::npos || param.find("q=0.") != std::string_view::npos;
    }
    pos = end;
  }
  return false;
}

}  // namespace

http::Middleware Compress() {
  return [](http::Ctx& c, const http::Next& next) {
    // The body exists only after the inner handlers return. An exception leaves from here, so
    // Recovery's 500 is not compressed.
    next();
    auto& res = c.res;
    if (!res.file_path.empty() || c.req.method == "HEAD" || res.status < 200 || res.status == 204 || res.status == 304)
      return;
    if (!c.ResHeader("Content-Encoding").empty()) return;
    // A view into the response, so res.body must stay untouched until encoding is done.
    std::string_view body = res.body.empty() ? res.static_body : std::string_view(res.body);
    if (body.size() < kMinLength || !Compressible(c.ResHeader("Content-Type"))) return;
    auto accept = c.Header("Accept-Encoding");
    std::string out;
    const char* enc = nullptr;
    // A failed encoder falls through to the next accepted encoding.
    if (Accepts(accept, "br") && Brotli(body, out))
      enc = "br";
    else if (Accepts(accept, "gzip") && Zlib(body, out, true))
      enc = "gzip";
    else if (Accepts(accept, "deflate") && Zlib(body, out, false))
      enc = "deflate";
    if (!enc) return;
    res.body = std::move(out);
    res.static_body = {};
    c.SetHeader("Content-Encoding", enc);
    // Caches must keep separate copies for clients that accept different encodings.
    c.AddHeader("Vary", "Accept-Encoding");
  };
}

}  // namespace middleware
