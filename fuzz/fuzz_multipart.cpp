// multipart/form-data bodies. Input: the Content-Type value, a newline, then
// the body. Half of the inputs go through a spooled body file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "http/multipart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  auto nl = in.find('\n');
  // Without a newline the whole input is the body, under the fixed boundary "b". With one, "x\ny"
  // gives the type "x" and the body "y".
  std::string type = nl == std::string::npos ? "multipart/form-data; boundary=b" : in.substr(0, nl);
  std::string body = nl == std::string::npos ? in : in.substr(nl + 1);
  http::HeaderParams(type);
  http::Ctx c;
  c.req.headers = {{"Content-Type", type}};
  static const std::string spool = (std::filesystem::temp_directory_path() / ("qv-fuzz-multipart-" + std::to_string(::getpid()))).string();
  // An input of 7 bytes goes through the file, one of 8 stays in memory. The stream is a
  // temporary, so the file is flushed and closed before ParseMultipart runs.
  if (size % 2) {
    std::ofstream(spool, std::ios::binary | std::ios::trunc) << body;
    c.req.body_file = spool;
  } else {
    c.req.body = body;
  }
  auto r = http::ParseMultipart(c, 64);
  if (r.ok()) {
    for (const auto& f : r.value.files) {
      f.Size();
      http::HeaderParams(f.content_type);
    }
  }
  return 0;
}
