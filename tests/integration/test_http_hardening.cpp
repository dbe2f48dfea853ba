// One request must never take the server down: oversized headers and bodies,
// stalled and greedy connections, HTTP/1.0 keep-alive, workbooks and images
// that amplify, and multipart parameters, all against the real binary.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/admins.hpp"
#include "support/harness.hpp"
#include "support/raw_conn.hpp"
#include "support/ws_client.hpp"

namespace integration_http_hardening {

namespace fs = std::filesystem;
using qvtest::Server;

namespace {

using Clock = std::chrono::steady_clock;

using qvtest::Conn;
using qvtest::EnvelopeOf;
using qvtest::PeakMemoryMiB;
using qvtest::StatusOf;

void ExpectServing(const Server& s) {
  auto r = s.Get("/");
  EXPECT_EQ(r.status, 200) << "the server stopped answering";
}

// True once a plain request is answered again: the server notices a closed
// connection in its own time, which a busy machine stretches.
bool ServesAgain(const Server& s) {
  for (int i = 0; i < 600; ++i) {
    try {
      if (s.Get("/").status == 200) return true;
    } catch (const std::exception&) {  // refused while still over a cap
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string Multipart(const std::string& boundary, const std::string& disposition, const std::string& bytes) {
  return "--" + boundary + "\r\nContent-Disposition: " + disposition +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
}

qvtest::HttpResponse UploadMaster(const Server& s, const std::string& token, const std::string& disposition,
                                  const std::string& bytes) {
  const std::string b = "qvHardening0b";
  auto h = qvtest::Bearer(token);
  h.push_back({"Content-Type", "multipart/form-data; boundary=" + b});
  return s.Request("POST", "/api/v1/users-master", Multipart(b, disposition, bytes), h);
}

std::string ZipOf(const std::map<std::string, std::string>& parts) {
  static int n = 0;
  std::string path = "/tmp/qv-hardening-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".xlsx";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, body] : parts) {
    zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
    zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
  }
  zip_close(z);
  std::string bytes = qvtest::ReadFile(path);
  ::unlink(path.c_str());
  return bytes;
}

// A workbook whose one shared string is used by `uses` cells.
std::string AmplifyingWorkbook(std::size_t string_bytes, int uses) {
  std::string cells;
  for (int i = 0; i < uses; ++i)
    cells += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"A" + std::to_string(i + 1) + "\" t=\"s\"><v>0</v></c></row>";
  return ZipOf({
      {"_rels/.rels",
       R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
      {"xl/sharedStrings.xml",
       R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>)" +
           std::string(string_bytes, 'a') + "</t></si></sst>"},
      {"xl/worksheets/sheet1.xml",
       R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           cells + "</sheetData></worksheet>"},
  });
}

std::string Be32(unsigned v) {
  std::string o(4, '\0');
  for (int i = 0; i < 4; ++i) o[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  return o;
}

// One PNG chunk: length, type, data, CRC of type and data.
std::string PngChunk(const std::string& type, const std::string& data) {
  std::string td = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()));
  return Be32(static_cast<unsigned>(data.size())) + td + Be32(static_cast<unsigned>(crc));
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The signature and header of a PNG that declares its size (no pixel data):
// enough for a reader that looks at the header first.
std::string PngHeader(unsigned w, unsigned h) {
  return kPngSignature + PngChunk("IHDR", Be32(w) + Be32(h) + std::string("\x08\x06\x00\x00\x00", 5));
}

// A whole RGB PNG of random pixels, stored without compression, so that its
// size follows from its sides: about 3 * w * h bytes.
std::string RandomPng(unsigned w, unsigned h) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(h) * (1 + 3 * w));
  std::mt19937 rng(7);
  for (unsigned y = 0; y < h; ++y) {
    raw += '\0';  // no filter
    for (unsigned x = 0; x < 3 * w; ++x) raw += static_cast<char>(rng());
  }
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string z(len, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 0);
  z.resize(len);
  return kPngSignature + PngChunk("IHDR", Be32(w) + Be32(h) + std::string("\x08\x02\x00\x00\x00", 5)) +
         PngChunk("IDAT", z) + PngChunk("IEND", "");
}

std::string Base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

const char* kPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

std::size_t FilesUnder(const std::string& dir) {
  std::size_t n = 0;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) ++n;
  return n;
}

// How many of the process's descriptors name this file.
int OpenCount(int pid, const std::string& file) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    auto target = fs::read_symlink(e.path(), lec);
    if (!lec && target.string() == file) ++n;
  }
  return n;
}

}  // namespace

TEST(HttpHardening, OversizedHeadersAnswer431) {
  REQUIRE_DB();
  Server s;
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"long value", "X-Big: " + std::string(70000, 'a') + "\r\n"},
      {"long name", std::string(70000, 'X') + ": 1\r\n"},
      {"many fields", [] {
         std::string h;
         for (int i = 0; i < 2000; ++i) h += "X-F" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
         return h;
       }()},
  };
  for (const auto& c : cases) {
    auto r = qvtest::RawRequest(s.Port(), "GET / HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n");
    EXPECT_EQ(r.status, 431) << c.name;
    ExpectServing(s);
  }
}

TEST(HttpHardening, MalformedRequestsAnswer400) {
  REQUIRE_DB();
  Server s;
  const std::string cases[] = {
      std::string("\x01\x02\x03 / HTTP/1.1\r\n\r\n", 18),
      "GET / HTTP/9\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const auto& c : cases) {
    auto r = qvtest::RawRequest(s.Port(), c);
    EXPECT_EQ(r.status, 400) << c;
    ExpectServing(s);
  }
}

// Framing the server cannot follow ends the connection after one 400, so a
// request hidden in a body is never served; every spelling of the websocket
// path needs an upgrade; and what a client goes on sending after a refusal
// is read for a short time and a little room only.
TEST(HttpHardening, FramingThatCannotBeFollowedIsRefused) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  // Hidden in the body: a request that would answer 200.
  const std::string hidden = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  auto post = [&](const std::string& coding) {
    return "POST /api/v1/token/generate HTTP/1.1\r\nHost: x\r\n" + coding + "\r\n" +
           (std::ostringstream() << std::hex << hidden.size()).str() + "\r\n" + hidden + "\r\n0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;  // every answer, in order
    bool closes;                // the server closes the connection after them
  } cases[] = {
      {"gzip", post("Transfer-Encoding: gzip\r\n"), {400}, true},
      {"xchunked", post("Transfer-Encoding: xchunked\r\n"), {400}, true},
      {"chunked then gzip", post("Transfer-Encoding: chunked, gzip\r\n"), {400}, true},
      {"a folded line that is no coding", post("Transfer-Encoding: x\r\n chunked\r\n"), {400}, true},
      // Unfolded, this is chunked: the hidden request is the body, which the route refuses.
      {"chunked on a continuation line", post("Transfer-Encoding:\r\n chunked\r\n"), {400}, false},
      {"two slashes to the websocket", "GET //ws/message?act=x;00 HTTP/1.1\r\nHost: x\r\n\r\n" + hidden, {426, 200}, false},
      {"upper case and a trailing slash", "GET /WS/message/ HTTP/1.1\r\nHost: x\r\n\r\n" + hidden, {426, 200}, false},
  };
  for (const auto& c : cases) {
    Conn conn(s.Port());
    conn.Send(c.bytes);
    std::string got;
    // A connection kept open is read for a while: nothing more may come.
    const bool closed = conn.ReadUntilClosed(c.closes ? 30000 : 2000, &got);
    std::vector<int> statuses;
    for (auto at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1))
      statuses.push_back(std::stoi(got.substr(at + 9, 3)));
    EXPECT_EQ(statuses, c.statuses) << c.name << ": " << got.substr(0, 400);
    EXPECT_EQ(closed, c.closes) << c.name;
  }

  // After a refusal, a client that trickles on is cut after a short time in all.
  Conn conn(s.Port());
  conn.Send("POST /api/v1/token/generate HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n");
  EXPECT_EQ(StatusOf(conn.ReadAnswer(30000)), 413);
  // The answer came with the end of the server's sending; its reading end
  // is gone once a byte sent is refused.
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {  // a byte every 100 ms for up to 30 s
    gone = !conn.SendSome("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone) << "a trickle after a refusal kept its connection";
  ExpectServing(s);
}

TEST(HttpHardening, BodiesPastTheRouteLimitAnswer413BeforeTheyAreRead) {
  REQUIRE_DB();
  Server s({{"SERVER_BODY_LIMIT", "1048576"}, {"SERVER_UPLOAD_LIMIT", "4194304"}});
  std::string chunked;
  for (int i = 0; i < 32; ++i) chunked += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"declared 100 GB, one byte sent", "POST /api/v1/nope HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\nx",
       413},
      {"declared 200 MB to a missing path, none sent",
       "POST /api/v1/nope HTTP/1.1\r\nHost: x\r\nContent-Length: 209715200\r\n\r\n", 413},
      {"declared past the upload limit", "POST /api/v1/users-master HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\n\r\n",
       413},
      {"chunked past the limit", "POST /api/v1/nope HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
       413},
      // An upload route takes more than a JSON route: this one reaches its guard.
      {"upload route under its own limit",
       "POST /api/v1/users-master HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\nConnection: close\r\n\r\n" +
           std::string(2 << 20, 'u'),
       401},
  };
  for (const auto& c : cases) {
    auto r = qvtest::RawRequest(s.Port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 413) {
      EXPECT_EQ(qvtest::Body(r)["code"], "01") << c.name;
    }
    ExpectServing(s);
  }
  EXPECT_LT(PeakMemoryMiB(s.Pid()), 200) << "a declared size was reserved";
}

// Without a login, a body costs nothing before its route lets the caller in:
// a login route refuses a large declared length at once, a guarded route
// answers its guard's refusal from the header, and neither waits for the body.
TEST(HttpHardening, BodiesWithoutALoginAreRefusedBeforeTheyAreRead) {
  REQUIRE_DB();
  Server s;
  ExpectServing(s);
  const long before = PeakMemoryMiB(s.Pid());
  // Each declares what its route takes at most (or more), and sends half of
  // it: an answer cannot wait for the rest.
  struct Case {
    const char* route;
    std::size_t declared;
    int status;
  } cases[] = {
      {"/api/v1/token-peserta/generate", 8 << 20, 413},
      {"/api/v1/token/generate", 8 << 20, 413},
      {"/api/v1/ujian-peserta/submit", 128 << 10, 401},
      {"/api/v1/soals?banksoal_id=b", 2 << 20, 401},
  };
  constexpr int kPerRoute = 60;
  std::vector<std::unique_ptr<Conn>> conns;
  for (const auto& c : cases) {
    const std::string part(std::min<std::size_t>(c.declared / 2, 1 << 20), ' ');
    for (int i = 0; i < kPerRoute; ++i) {
      conns.push_back(std::make_unique<Conn>(s.Port()));
      conns.back()->Send(std::string("POST ") + c.route +
                         " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(c.declared) + "\r\n\r\n" + part);
    }
  }
  const auto end = Clock::now() + std::chrono::seconds(60);
  for (std::size_t i = 0; i < conns.size(); ++i) {
    const auto& c = cases[i / kPerRoute];
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    std::string a = conns[i]->ReadAnswer(static_cast<int>(std::max<long long>(left, 1)));
    ASSERT_EQ(StatusOf(a), c.status) << c.route << " #" << i % kPerRoute << ": " << a.substr(0, 300);
    EXPECT_EQ(EnvelopeOf(a)["code"], "01") << c.route;
  }
  // The bodies would be 1,000 MiB, and even what was sent of them 500 MiB; a
  // refused caller may cost its header and a read buffer.
  EXPECT_LT(PeakMemoryMiB(s.Pid()) - before, 64) << "refused bodies were held";
  conns.clear();
  ExpectServing(s);
}

// Bodies held in memory share one budget, taken as their bytes arrive (twice
// their size, for what parsing makes): a declared length holds nothing by
// itself; a body that could never fit is refused at once, one that grows past
// the budget waits a little and is refused; a refused body writes nothing,
// and the budget comes back once the body holding it is answered.
TEST(HttpHardening, BodiesPastTheMemoryBudgetAnswer503AndWriteNothing) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_BODY_MEMORY_LIMIT", std::to_string(2 << 20)}});
  const auto admin = qvtest::CreateAdmin(s.Database());
  // An image padded with white space to 700,000 bytes: one counts 1.4 MB.
  auto image = [&](const std::string& bank, std::size_t size = 700000) {
    std::string b = nlohmann::json{{"parent_id", bank}, {"media", kPng}}.dump();
    return b + std::string(size - b.size(), ' ');
  };
  auto head = [&](const std::string& framing) {
    return "POST /api/v1/medias HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + admin.token +
           "\r\nContent-Type: application/json\r\nConnection: close\r\n" + framing + "\r\n";
  };
  auto length = [&](std::size_t n) { return head("Content-Length: " + std::to_string(n) + "\r\n"); };
  auto images = [&] {
    return qvtest::Sql(s.Database(), "SELECT count(*) FROM medias WHERE NOT is_directory");
  };

  // Eight headers that declare 700,000 bytes each and send none hold nothing.
  std::vector<std::unique_ptr<Conn>> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(std::make_unique<Conn>(s.Port()));
    waiting.back()->Send(length(700000));
  }
  auto r = qvtest::RawRequest(s.Port(), length(700000) + image("bank-a"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(images(), "1");

  // A body that could never fit is refused before it is read.
  Conn never(s.Port());
  never.Send(length(1200000));
  std::string a = never.ReadAnswer(30000);
  EXPECT_EQ(StatusOf(a), 503) << a;
  EXPECT_EQ(EnvelopeOf(a)["message"], "server sedang sibuk menerima request lain, silakan coba lagi");

  // A body of no declared length grows as it arrives, until the budget stops it.
  std::string chunked = head("Transfer-Encoding: chunked\r\n");
  const std::string start = nlohmann::json{{"parent_id", "bank-c"}, {"media", kPng}}.dump();
  chunked += (std::ostringstream() << std::hex << start.size()).str() + "\r\n" + start + "\r\n";
  for (int i = 0; i < 20; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  r = qvtest::RawRequest(s.Port(), chunked);
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_EQ(images(), "1") << "a refused body was written";

  // The budget was given back: the waiting bodies arrive, one after another.
  for (int i = 0; i < 8; ++i) {
    waiting[i]->Send(image("bank-w"));
    EXPECT_EQ(StatusOf(waiting[i]->ReadAnswer(30000)), 200) << i;
  }
  EXPECT_EQ(images(), "9");
}

// A body that trickles in, each byte well within the idle time, is cut at the
// request's total time.
TEST(HttpHardening, ATrickledBodyIsCutAtTheRequestTime) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_REQUEST_TIMEOUT_SECOND", "2"}});  // idle time stays 30 s
  const auto admin = qvtest::CreateAdmin(s.Database());
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"login route", "POST /api/v1/token/generate HTTP/1.1\r\nHost: x\r\nContent-Length: 300\r\n\r\n"},
      {"logged-in route", "POST /api/v1/medias HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + admin.token +
                              "\r\nContent-Length: 300\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Conn conn(s.Port());
    conn.Send(c.head);
    bool closed = false;
    int sent = 0;
    for (; sent < 300 && !closed; ++sent) {
      conn.Send(" ");
      closed = conn.ReadUntilClosed(100);
    }
    EXPECT_TRUE(closed) << c.name << ": the whole trickle was taken";
  }
  // An upload, once its guards let it in, takes as long as it keeps arriving
  // (a restore may be gigabytes): 40 bytes over about 4 s are answered.
  {
    const std::string form = Multipart("b", "form-data; name=\"master\"; filename=\"a.xlsx\"", "xx");
    Conn conn(s.Port());
    conn.Send("POST /api/v1/users-master HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + admin.token +
              "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
              std::to_string(form.size() + 40) + "\r\n\r\n");
    bool closed = false;
    for (int sent = 0; sent < 40 && !closed; ++sent) {
      conn.Send(" ");
      closed = conn.ReadUntilClosed(100);
    }
    EXPECT_FALSE(closed) << "an admitted upload was cut at the request time";
    conn.Send(form);
    std::string a = conn.ReadAnswer(30000);
    EXPECT_NE(StatusOf(a), 0) << a;
  }
  ExpectServing(s);
}

// The question editor's largest body: its pictures go one by one as data
// URLs to the image route, each up to STORAGE_IMAGE_MAX_BYTES, which as
// base64 is past the server's default body limit (the question itself
// carries only the pictures' addresses).
TEST(HttpHardening, TheEditorsLargestImageIsTaken) {
  REQUIRE_DB();
  Server s;
  const auto admin = qvtest::CreateAdmin(s.Database());
  const std::string png = RandomPng(1800, 1900);
  ASSERT_LE(png.size(), 10u << 20);
  ASSERT_GT(png.size(), 9u << 20);
  const std::string body =
      nlohmann::json{{"parent_id", "bank-l"}, {"media", "data:image/png;base64," + Base64(png)}}.dump();
  ASSERT_GT(body.size(), 8u << 20);
  auto r = s.Request("POST", "/api/v1/medias", body, admin.Auth());
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_EQ(FilesUnder(s.StoragePath()), 1u);
}

// Every import takes its file as an upload: a body past the limit of JSON
// routes but under the upload limit reaches the route's guard.
TEST(HttpHardening, EveryImportTakesAnUploadSizedBody) {
  REQUIRE_DB();
  Server s({{"SERVER_BODY_LIMIT", "1048576"}, {"SERVER_UPLOAD_LIMIT", "4194304"}});
  const char* routes[] = {
      "/api/v1/pesertas-master",          "/api/v1/pesertas-photos",     "/api/v1/group-members/upload-master",
      "/api/v1/jadwals/inquiry-specific", "/api/v1/rooms/upload-master", "/api/v1/sesi-schedules/upload-master",
      "/api/v1/users-master",             "/api/v1/matpels-master",      "/api/v1/competences/upload-master",
  };
  const std::string body(2 << 20, 'u');
  for (const char* route : routes) {
    auto r = qvtest::RawRequest(s.Port(), std::string("POST ") + route +
                                              " HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n"
                                              "Connection: close\r\n\r\n" + body);
    EXPECT_EQ(r.status, 401) << route << ": " << r.body;
  }
}

// An upload's guards answer from its header: a caller who is not let in is
// refused before any of a large body is read or spooled.
TEST(HttpHardening, UploadGuardsAnswerBeforeTheBody) {
  REQUIRE_DB();
  std::string tmp = "/tmp/qv-guard-" + std::to_string(::getpid());
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  {
    Server s(std::map<std::string, std::string>{{"TMPDIR", tmp}});
    auto corrector = qvtest::CreateAdmin(s.Database(), "EVAL");  // no grant of the backup menu
    struct Case {
      const char* route;
      std::string auth;
      int status;
    } cases[] = {
        {"/api/v1/backups", "", 401},
        {"/api/v1/banksoals-restore", "Authorization: Bearer not-a-token\r\n", 400},
        {"/api/v1/pesertas-master", "", 401},
        {"/api/v1/backups", "Authorization: Bearer " + corrector.token + "\r\n", 403},
    };
    for (const auto& c : cases) {
      // 200 MiB declared (within every upload limit), 2 MiB sent: the answer
      // cannot wait for the rest.
      auto r = qvtest::RawRequest(s.Port(), std::string("POST ") + c.route +
                                                " HTTP/1.1\r\nHost: x\r\nContent-Length: 209715200\r\n" + c.auth +
                                                "Content-Type: multipart/form-data; boundary=b\r\n\r\n" +
                                                std::string(2 << 20, 'u'));
      EXPECT_EQ(r.status, c.status) << c.route << ": " << r.body;
    }
    EXPECT_EQ(FilesUnder(tmp), 0u) << "a refused body was spooled";
  }
  fs::remove_all(tmp);
}

TEST(HttpHardening, UploadsPastSixteenMiBGoThroughATemporaryFile) {
  REQUIRE_DB();
  std::string tmp = "/tmp/qv-spool-" + std::to_string(::getpid());
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  {
    Server s(std::map<std::string, std::string>{{"TMPDIR", tmp}});
    qvtest::InsertUser(s, "spool@sekolah.id", "pw", "EVIL");
    std::string admin = qvtest::AdminToken(s, "spool@sekolah.id", "pw");
    ASSERT_FALSE(admin.empty());
    // 17 MiB that is not a workbook: read back from disk and refused by the reader.
    auto r = UploadMaster(s, admin, "form-data; name=\"master\"; filename=\"big.xlsx\"", std::string(17 << 20, 'z'));
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_NE(qvtest::Body(r)["message"].get<std::string>().find("xlsx"), std::string::npos) << r.body;
    EXPECT_EQ(FilesUnder(tmp), 0u) << "a spooled body or part stayed behind";
  }
  fs::remove_all(tmp);
}

TEST(HttpHardening, StalledConnectionsEnd) {
  REQUIRE_DB();
  Server s({{"SERVER_READ_TIMEOUT_SECOND", "1"}, {"SERVER_WRITE_TIMEOUT_SECOND", "1"}});
  // A started header that never ends.
  {
    Conn c(s.Port());
    c.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    EXPECT_TRUE(c.ReadUntilClosed(30000)) << "a half-sent header kept its connection";
  }
  // A client that asks for a large stored file many times and never reads.
  const std::string big = s.StoragePath() + "/big.bin";
  {
    std::ofstream f(big, std::ios::binary);
    std::string chunk(1 << 20, 'b');
    for (int i = 0; i < 32; ++i) f << chunk;
  }
  const std::string canonical = fs::canonical(big).string();
  {
    Conn c(s.Port());
    std::string req = "GET /wormhole/big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string many;
    for (int i = 0; i < 16; ++i) many += req;
    c.Send(many);
    bool released = false;
    for (int i = 0; i < 600 && !released; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      released = OpenCount(s.Pid(), canonical) == 0;
    }
    EXPECT_TRUE(released) << "the stalled download kept its file open";
  }
  ExpectServing(s);
}

TEST(HttpHardening, ConnectionsAreCappedPerAddress) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_MAX_CONNECTIONS_PER_IP", "3"}});
  std::vector<std::unique_ptr<Conn>> held;
  // Each held connection is answered once, so the server has surely counted
  // it before the extra one arrives, however busy the machine is.
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Conn>(s.Port()));
    held.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(held.back()->ReadAnswer(30000), "");
  }
  {
    Conn extra(s.Port());
    extra.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got;
    EXPECT_TRUE(extra.ReadUntilClosed(30000, &got));
    EXPECT_EQ(got, "") << "a connection over the cap was served";
  }
  held.pop_back();
  EXPECT_TRUE(ServesAgain(s)) << "a freed place under the cap was not given back";
}

// Near the connection cap, every new connection makes the one that has
// waited longest for a request header give way: connections that sent part
// of a header and nothing more, and an idle kept one, go oldest first, while
// a complete request is served and connections past their header (a body on
// its way, a websocket) stay.
TEST(HttpHardening, ConnectionsWithoutAHeaderGiveWayNearTheCap) {
  REQUIRE_DB();
  // Shedding begins a sixteenth below the cap; no connection here ends by its timeouts.
  Server s(std::map<std::string, std::string>{{"SERVER_MAX_CONNECTIONS", "48"},
                                              {"SERVER_WS_ACTIVE", "true"},
                                              {"SERVER_READ_TIMEOUT_SECOND", "600"},
                                              {"SERVER_REQUEST_TIMEOUT_SECOND", "600"}});
  const auto admin = qvtest::CreateAdmin(s.Database());
  qvtest::WsClient monitor(s.Port(), qvtest::WsAct(admin.token, "01"));
  ASSERT_TRUE(monitor.Open());
  Conn body(s.Port());
  body.Send("POST /api/v1/token-peserta/generate HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 64\r\n\r\n{");
  Conn idle(s.Port());
  idle.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(StatusOf(idle.ReadAnswer(30000)), 200);
  // Twice the cap: without giving way, the second half and the request below would be refused.
  std::vector<std::unique_ptr<Conn>> stalled;
  auto stall = [&](int n) {
    for (int i = 0; i < n; ++i) {
      stalled.push_back(std::make_unique<Conn>(s.Port()));
      stalled.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    }
  };
  stall(96);
  Conn complete(s.Port());
  complete.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(StatusOf(complete.ReadAnswer(30000)), 200) << "a complete request was kept out";
  // As many again: by then every connection of the first wave has given way,
  // the idle one too, whenever it began to wait.
  stall(96);
  EXPECT_TRUE(idle.ReadUntilClosed(30000)) << "the idle kept connection stayed";
  EXPECT_TRUE(stalled.front()->ReadUntilClosed(30000)) << "the oldest half-sent header stayed";
  EXPECT_FALSE(stalled.back()->ReadUntilClosed(200)) << "the newest half-sent header went";
  EXPECT_FALSE(monitor.Closed(std::chrono::milliseconds(0))) << "a websocket went";
  body.Send("}" + std::string(62, ' '));
  EXPECT_NE(StatusOf(body.ReadAnswer(30000)), 0) << "a body on its way went";
}

// Headers and read buffers past each connection's first 8 KiB share one
// bound: connections that send a large header and stall hold at most that
// between them and the rest are refused, while a header of the size a
// browser sends is served; the bound comes back once they go.
TEST(HttpHardening, LargeHeadersShareOneBound) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"SERVER_HEADER_MEMORY_LIMIT", "65536"}});
  std::vector<std::unique_ptr<Conn>> stalled;
  for (int i = 0; i < 16; ++i) {
    stalled.push_back(std::make_unique<Conn>(s.Port()));
    stalled.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a'));
  }
  // A connection holding 20 KB of header holds a buffer of 32 KiB: two fit
  // at most (fewer when several find the bound full at the same moment).
  int refused = 0;
  std::vector<bool> answered(stalled.size(), false);
  for (int round = 0; round < 600 && refused < 14; ++round) {
    for (std::size_t i = 0; i < stalled.size(); ++i) {
      pollfd p{stalled[i]->fd(), POLLIN, 0};
      if (answered[i] || ::poll(&p, 1, 0) <= 0) continue;
      answered[i] = true;
      const std::string a = stalled[i]->ReadAnswer(30000);
      EXPECT_EQ(StatusOf(a), 503) << a.substr(0, 300);
      EXPECT_EQ(EnvelopeOf(a)["message"], "server sedang sibuk menerima request lain, silakan coba lagi");
      ++refused;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(refused, 14);
  const std::string log = s.Stderr();
  const std::string line = "request refused with 503: the connections' buffer budget is full (address 127.0.0.1)";
  int lines = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_GE(lines, refused) << "a refusal without its line";
  EXPECT_LE(lines, 16);

  auto get = [&](std::size_t header) {
    Conn c(s.Port());
    c.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(header, 'b') + "\r\n\r\n");
    return StatusOf(c.ReadAnswer(30000));
  };
  EXPECT_EQ(get(6000), 200) << "a header within a connection's free part";
  stalled.clear();
  int large = 0;
  for (int i = 0; i < 600 && (large = get(20000)) != 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(large, 200) << "the bound did not come back";
}

// A burst of connections queued at once (more than one wake of the accept
// loop takes) is served in full.
TEST(HttpHardening, ABurstOfConnectionsIsServedInFull) {
  REQUIRE_DB();
  Server s;
  std::vector<std::unique_ptr<Conn>> burst;
  for (int i = 0; i < 600; ++i) burst.push_back(std::make_unique<Conn>(s.Port()));
  for (auto& c : burst) c->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  int answered = 0;
  for (auto& c : burst) answered += c->ReadAnswer(30000).empty() ? 0 : 1;
  EXPECT_EQ(answered, 600);
  EXPECT_TRUE(ServesAgain(s));
}

// Out of descriptors, a failing accept waits before it tries again instead of
// spinning, and the server serves again once descriptors are free.
TEST(HttpHardening, AcceptBacksOffWhenDescriptorsRunOut) {
  REQUIRE_DB();
  Server s;
  ExpectServing(s);
  int open_now = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(s.Pid()) + "/fd"); it != fs::directory_iterator(); ++it)
    ++open_now;
  rlimit low{static_cast<rlim_t>(open_now + 8), static_cast<rlim_t>(open_now + 8)};
  ASSERT_EQ(::prlimit(s.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<std::unique_ptr<Conn>> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<Conn>(s.Port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto cpu_ticks = [&] {
    std::string stat = qvtest::ReadFile("/proc/" + std::to_string(s.Pid()) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
  };
  long long before = cpu_ticks();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long long used = cpu_ticks() - before;
  EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 2) << "the accept loop spun while out of descriptors";
  flood.clear();
  EXPECT_TRUE(ServesAgain(s)) << "the server did not serve again once descriptors were free";
}

TEST(HttpHardening, Http10KeepAliveIsAnswered) {
  REQUIRE_DB();
  Server s;
  {
    Conn c(s.Port());
    for (int i = 0; i < 2; ++i) {
      c.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
      std::string a = c.ReadAnswer(30000);
      ASSERT_EQ(a.rfind("HTTP/1.1 200", 0), 0u) << a.substr(0, 200);
      EXPECT_NE(a.find("Connection: keep-alive\r\n"), std::string::npos) << a.substr(0, a.find("\r\n\r\n"));
    }
  }
  {
    Conn c(s.Port());
    c.Send("GET / HTTP/1.0\r\n\r\n");
    std::string got;
    EXPECT_TRUE(c.ReadUntilClosed(30000, &got)) << "an HTTP/1.0 request without keep-alive was left open";
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u);
  }
}

TEST(HttpHardening, WorkbooksThatAmplifyAreRefused) {
  REQUIRE_DB();
  Server s;
  qvtest::InsertUser(s, "xlsx@sekolah.id", "pw", "EVIL");
  std::string admin = qvtest::AdminToken(s, "xlsx@sekolah.id", "pw");
  ASSERT_FALSE(admin.empty());
  // About 10 KB of zip that names one 8 MiB string in 100 cells.
  std::string wb = AmplifyingWorkbook(8 << 20, 100);
  ASSERT_LT(wb.size(), 64u << 10);
  auto r = UploadMaster(s, admin, "form-data; name=\"master\"; filename=\"a.xlsx\"", wb);
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find("too much text"), std::string::npos) << r.body;
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT count(*) FROM users"), "1");
  EXPECT_LT(PeakMemoryMiB(s.Pid()), 400) << "reading the workbook took this much memory";
  ExpectServing(s);
}

TEST(HttpHardening, ImagesAreRefusedByTheirSizeAndLeaveNoFile) {
  REQUIRE_DB();
  Server s(std::map<std::string, std::string>{{"STORAGE_IMAGE_MAX_BYTES", "65536"}});
  qvtest::InsertUser(s, "img@sekolah.id", "pw", "EVIL");
  const auto auth = qvtest::Bearer(qvtest::AdminToken(s, "img@sekolah.id", "pw"));
  const std::string huge = "data:image/png;base64," + Base64(PngHeader(16384, 16384));
  const std::string heavy = "data:image/png;base64," + Base64(std::string(70000, 'p'));
  auto shortcut = [](const std::string& img) { return nlohmann::json{{"name", "n"}, {"icon64", img}}.dump(); };
  auto setting = [](const std::string& img) {
    return nlohmann::json::array({{{"code", "INSTANT_LOGO_1712LGX"}, {"value", img}}}).dump();
  };
  auto media = [](const std::string& img) { return nlohmann::json{{"parent_id", "bank-x"}, {"media", img}}.dump(); };
  struct Case {
    const char* name;
    std::string method, target, body, message;
  } cases[] = {
      {"shortcut, 16384x16384", "POST", "/api/v1/shortcuts", shortcut(huge), "exceed"},
      {"shortcut, too many bytes", "POST", "/api/v1/shortcuts", shortcut(heavy), "larger than"},
      {"setting, 16384x16384", "PATCH", "/api/v1/settings", setting(huge), "exceed"},
      {"media, 16384x16384", "POST", "/api/v1/medias", media(huge), "exceed"},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    auto r = s.Request(c.method, c.target, c.body, auth);
    EXPECT_EQ(r.status, 500) << c.name << ": " << r.body;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.name << ": " << r.body;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << c.name;
  }
  EXPECT_LT(PeakMemoryMiB(s.Pid()), 400) << "an image was decoded before its size was checked";
  EXPECT_EQ(FilesUnder(s.StoragePath()), 0u);

  // A good image whose row cannot be saved: the stored file goes again.
  qvtest::Sql(s.Database(),
              "CREATE FUNCTION qv_refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused'; END$$;"
              "CREATE TRIGGER qv_refuse BEFORE INSERT ON shortcuts FOR EACH ROW EXECUTE FUNCTION qv_refuse();"
              "CREATE TRIGGER qv_refuse BEFORE UPDATE ON settings FOR EACH ROW EXECUTE FUNCTION qv_refuse();"
              "CREATE TRIGGER qv_refuse BEFORE INSERT ON medias FOR EACH ROW WHEN (NOT NEW.is_directory) "
              "EXECUTE FUNCTION qv_refuse();");
  struct Failing {
    const char* name;
    std::string method, target, body;
  } failing[] = {
      {"shortcut", "POST", "/api/v1/shortcuts", shortcut(kPng)},
      {"setting", "PATCH", "/api/v1/settings", setting(kPng)},
      {"media", "POST", "/api/v1/medias", media(kPng)},
  };
  for (const auto& c : failing) {
    auto r = s.Request(c.method, c.target, c.body, auth);
    EXPECT_EQ(r.status, 500) << c.name << ": " << r.body;
    EXPECT_EQ(FilesUnder(s.StoragePath()), 0u) << c.name;
  }
  ExpectServing(s);
}

TEST(HttpHardening, ContentDispositionIsReadAsParameters) {
  REQUIRE_DB();
  Server s;
  qvtest::InsertUser(s, "mp@sekolah.id", "pw", "EVIL");
  std::string admin = qvtest::AdminToken(s, "mp@sekolah.id", "pw");
  ASSERT_FALSE(admin.empty());
  struct Case {
    const char* disposition;
    int status;
  } cases[] = {
      // The text "filename" outside a filename parameter makes no file.
      {"form-data; name=\"master\"; comment=\"no filename here\"", 400},
      {"form-data; name=\"master\"; x=\"a;filename=b.xlsx\"", 400},
      {"form-data; name=\"filename\"", 400},
      // A real file part reaches the workbook reader.
      {"form-data; name=\"master\"; filename=\"a.xlsx\"", 500},
      {"form-data; name=\"master\"; filename*=UTF-8''a%20b.xlsx", 500},
  };
  for (const auto& c : cases) {
    auto r = UploadMaster(s, admin, c.disposition, "not a workbook");
    EXPECT_EQ(r.status, c.status) << c.disposition << ": " << r.body;
  }
}

}  // namespace integration_http_hardening
