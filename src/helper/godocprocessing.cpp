// The Google Docs reader: the document is fetched from the Docs API with a
// service-account key (an RS256-signed assertion exchanged for an access
// token), its pictures are downloaded into the bank's media folder, and each
// two-column top-level table of more than four rows is read by position.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "domain/context.hpp"
#include "helper/document.hpp"
#include "helper/readers.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace helper {
namespace {

using nlohmann::json;

// The scope claim that Token puts into its assertion. Read access is enough, as this reader only
// fetches documents.
constexpr std::string_view kScope = "https://www.googleapis.com/auth/drive.readonly";
constexpr long kImageTimeoutSeconds = 20;
constexpr long kApiTimeoutSeconds = 60;

// The form of Base64 that a JWT needs: "+" and "/" are swapped for "-" and "_", and the padding is
// dropped. The bytes FB FF encode to "+/8=" and leave here as "-_8". Token counts on this when it
// puts the assertion into a form body without escaping it.
std::string Base64Url(std::string_view bytes) {
  std::string s = util::Base64Encode(bytes);
  for (auto& c : s) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

struct Fetched {
  long status = 0;
  std::string body;
};

// The write callback of libcurl; `user` is the pair built in Fetch, a target string and its cap in
// bytes. Returning anything but size * n makes libcurl end with a write error, so an answer over
// the cap leaves Fetch as an error and not as a cut body. The test comes before the append, so the
// string never grows past the cap.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* p = static_cast<std::pair<std::string*, unsigned long long>*>(user);
  if (p->first->size() + size * n > p->second) return 0;  // past the cap: abort the transfer
  p->first->append(data, size * n);
  return size * n;
}

// Which addresses a transfer may connect to; checked on every connection,
// redirects included, with the address the name resolved to.
struct AddressRule {
  // Download fills this struct by position, as {true, loopback}, so the order of the fields
  // matters.
  bool checked = false;   // off for the configured API and token endpoints
  bool loopback = false;  // GOOGLE_DOC_IMAGE_LOOPBACK
  bool refused = false;   // set when a connection was refused
};

// Runs in place of libcurl's own socket() call, before each connection attempt. CURL_SOCKET_BAD
// makes the attempt fail before anything is sent. To libcurl that is an ordinary connection
// failure, which is why the refusal is also noted in the rule for the caller to read.
curl_socket_t OpenCheckedSocket(void* user, curlsocktype purpose, curl_sockaddr* a) {
  auto* rule = static_cast<AddressRule*>(user);
  if (rule->checked && (purpose != CURLSOCKTYPE_IPCXN || !ImageAddressAllowed(&a->addr, rule->loopback))) {
    rule->refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(a->family, a->socktype, a->protocol);
}

// One HTTP exchange; a transport failure is the error, any status an answer.
domain::Result<Fetched> Fetch(const std::string& url, const std::string& post, const std::vector<std::string>& headers,
                              long timeout, unsigned long long cap, bool https_redirects_only,
                              AddressRule* rule = nullptr) {
  CURL* h = curl_easy_init();
  if (!h) return domain::Error::New("curl: cannot start a transfer");
  Fetched f;
  std::pair<std::string*, unsigned long long> sink{&f.body, cap};
  curl_slist* hl = nullptr;
  for (const auto& line : headers) hl = curl_slist_append(hl, line.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps the request to web schemes; a file: URL fails here instead of reading a local file.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this, libcurl may use signals for its timeouts, which does not suit a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // Ends a transfer early when the server announces a size over the cap. Collect covers the
  // answers that announce no size.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  // When this is off, libcurl's default holds: redirects are not followed and a 3xx comes back as
  // a plain status. The token and document requests run that way, so the assertion and the bearer
  // token go to the configured addresses only.
  if (https_redirects_only) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (rule) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenCheckedSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, rule);
  }
  if (hl) curl_easy_setopt(h, CURLOPT_HTTPHEADER, hl);
  if (!post.empty()) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and makes no copy, so `post` has to stay alive until
    // curl_easy_perform returns. An empty `post` skips the block and leaves the request a GET.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(post.size()));
  }
  CURLcode rc = curl_easy_perform(h);
  // The status must be read before the cleanup destroys the handle, and the header list may be
  // freed only now that the transfer no longer uses it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
  curl_slist_free_all(hl);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) return domain::Error::New(std::string("curl: ") + curl_easy_strerror(rc));
  return f;
}

// Percent-encodes one path segment or form value: "a/b" becomes "a%2Fb". The buffer belongs to
// libcurl and has to go back through curl_free.
std::string Escape(std::string_view s) {
  char* e = curl_easy_escape(nullptr, s.data(), static_cast<int>(s.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

// scheme://host[:port] of a URL, lower case; "" when it has none.
std::string Origin(const std::string& url) {
  CURLU* u = curl_url();
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = std::string(scheme) + "://" + host + ":" + port;
      for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Pieces that were not reached are still null, which curl_free accepts, so one release path
    // serves success and failure.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// Owns the OpenSSL key handle. The destructor frees it, so a Key is handed around by unique_ptr
// and must not be copied.
struct Key {
  std::string email;
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

// Makes the RS256 signature, that is RSA over a SHA-256 digest with OpenSSL's default padding for
// RSA keys. The first EVP_DigestSign call, with a null buffer, only reports the largest possible
// length.
domain::Result<std::string> Sign(EVP_PKEY* pkey, std::string_view input) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string sig;
  size_t len = 0;
  bool ok = md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
            EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    // The second call sets `len` to the bytes really written, so the string is cut to that.
    sig.resize(len);
  }
  EVP_MD_CTX_free(md);
  if (!ok) return domain::Error::New("jwt: signing failed");
  return sig;
}

struct ImageRef {
  std::string path, height, width;
};

// Text for an img height or width: a magnitude of 120.5 with the unit "PT" gives "120.50PT". A
// missing dimension gives an empty string, and a magnitude that is not a number counts as 0.
std::string SizeText(const json& dim) {
  if (!dim.is_object() || !dim.contains("magnitude")) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", dim["magnitude"].is_number() ? dim["magnitude"].get<double>() : 0.0);
  return buf + (dim.contains("unit") && dim["unit"].is_string() ? dim["unit"].get<std::string>() : std::string());
}

// A lookup that never fails: a missing key or a parent that is not an object gives a shared null.
// Calls can therefore be chained down the document and only the last result needs a type check.
// The returned reference points into `j`, so `j` must outlive it.
const json& At(const json& j, const char* key) {
  static const json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

std::string Str(const json& j) { return j.is_string() ? j.get<std::string>() : ""; }
bool Flag(const json& j) { return j.is_boolean() && j.get<bool>(); }
// Only JSON integers count; 2.0 or "2" gives the fallback.
long Int(const json& j, long fallback) { return j.is_number_integer() ? j.get<long>() : fallback; }

// Turns the cells of one document into HTML. It holds references to the parsed document (for list
// definitions) and to the map of stored pictures, so both must outlive it and the map must be
// filled first.
class Reading {
 public:
  Reading(const json& doc, const std::map<std::string, ImageRef>& images) : doc_(doc), images_(images) {}

  // Walks the blocks of one cell in order: list paragraphs get a list wrapper and a marker, plain
  // paragraphs are copied, and a table goes to Table. The counters are local, so numbering starts
  // again at 1 in every cell.
  std::string Cell(const json& content) {
    std::map<std::string, long> renderList;
    std::map<std::string, std::string> renderListType;
    std::string out;
    if (!content.is_array()) return out;
    for (const auto& el : content) {
      const json& p = At(el, "paragraph");
      if (p.is_object()) {
        const json& bullet = At(p, "bullet");
        if (bullet.is_object()) {
          std::string id = Str(At(bullet, "listId"));
          auto it = renderList.find(id);
          // The first paragraph of a list sets its counter to 1 and looks up its marker type;
          // later ones only count on. Three paragraphs of one decimal list are numbered 1, 2, 3,
          // even with plain paragraphs between them.
          if (it == renderList.end()) {
            renderList[id] = 1;
            // Only the outermost nesting level decides the marker. If the document has no levels
            // for this list, no type is recorded and the item is written without a marker.
            const json& levels = At(At(At(At(doc_, "lists"), id.c_str()), "listProperties"), "nestingLevels");
            if (levels.is_array() && !levels.empty()) renderListType[id] = Str(At(levels[0], "glyphType"));
          } else {
            ++it->second;
          }
          out += kListOpen;
          out += kItemOpen;
          auto type = renderListType.find(id);
          if (type != renderListType.end())
            out += type->second == "DECIMAL" ? NumberMarker(renderList[id]) : std::string(kBulletMarker);
          out += Paragraph(p);
          out += "</div>";
          out += kItemClose;
          out += kListClose;
        } else {
          out += Paragraph(p);
        }
      } else if (At(el, "table").is_object()) {
        out += Table(At(el, "table"));
      }
    }
    return out;
  }

  std::string Paragraph(const json& p) {
    std::string out;
    const json& els = At(p, "elements");
    if (!els.is_array()) return out;
    for (const auto& e : els) {
      const json& run = At(e, "textRun");
      if (run.is_object()) {
        const json& st = At(run, "textStyle");
        bool b = Flag(At(st, "bold")), u = Flag(At(st, "underline")), i = Flag(At(st, "italic"));
        std::string off = Str(At(st, "baselineOffset"));
        bool sub = off == "SUBSCRIPT", sup = off == "SUPERSCRIPT";
        if (b) out += "<b>";
        if (u) out += "<u>";
        if (i) out += "<i>";
        if (sub) out += "<sub>";
        if (sup) out += "<sup>";
        // The text is escaped before the loop adds markup; the other way round, the inserted `<br
        // />` and `&emsp;` would be escaped as well.
        for (char c : EscapeHtml(Str(At(run, "content")))) {
          if (c == '\n') out += "<br />";
          else if (c == '\t') out += "&emsp;";
          else out += c;
        }
        if (b) out += "</b>";
        if (u) out += "</u>";
        if (i) out += "</i>";
        if (sub) out += "</sub>";
        if (sup) out += "</sup>";
        continue;
      }
      const json& obj = At(e, "inlineObjectElement");
      if (obj.is_object()) {
        // A picture that was not stored has no entry in the map and leaves nothing in the HTML.
        auto it = images_.find(Str(At(obj, "inlineObjectId")));
        if (it != images_.end())
          out += "<img src='" + AssetLink(it->second.path) + "' height='" + it->second.height + "' width='" +
                 it->second.width + "' alt='gambar'/>";
      }
    }
    return out;
  }

  // Writes a table nested in a cell. `ignoreIndex` holds the positions covered by the span of an
  // earlier cell. With a rowSpan of 2 at row 0, column 0, position (1, 0) goes into the set, and
  // the first entry of row 1 is then skipped.
  std::string Table(const json& t) {
    std::string out = "<table>";
    std::set<std::pair<long, long>> ignoreIndex;
    const json& rows = At(t, "tableRows");
    // Spans are followed only as far as the table reaches.
    long height = rows.is_array() ? static_cast<long>(rows.size()) : 0, width = 0;
    if (rows.is_array())
      for (const auto& row : rows)
        if (const json& cells = At(row, "tableCells"); cells.is_array())
          width = std::max(width, static_cast<long>(cells.size()));
    long r = 0;
    if (rows.is_array())
      for (const auto& row : rows) {
        out += "<tr>";
        const json& cells = At(row, "tableCells");
        long c = 0;
        if (cells.is_array())
          for (const auto& cell : cells) {
            if (!ignoreIndex.count({r, c})) {
              const json& st = At(cell, "tableCellStyle");
              long rs = std::max(1L, Int(At(st, "rowSpan"), 1)), cs = std::max(1L, Int(At(st, "columnSpan"), 1));
              // The spans come from the document, so the loops below stop at the table's edge: a
              // rowSpan of 1000000 at row 1 of a 3-row table marks rows 1 and 2 only. Both
              // differences are at least 1 here, since r < height and c < width.
              long rEnd = r + std::min(rs, height - r), cEnd = c + std::min(cs, width - c);
              for (long i = r; i < rEnd; ++i)
                for (long j = c; j < cEnd; ++j)
                  if (i != r || j != c) ignoreIndex.insert({i, j});
              out += "<td style='border: 0.5px solid' rowspan='" + std::to_string(rs) + "' colspan='" +
                     std::to_string(cs) + "'>";
              const json& content = At(cell, "content");
              // Only paragraphs are taken from a nested cell. A table inside it is left out, which
              // keeps the walk from recursing.
              if (content.is_array())
                for (const auto& el : content)
                  if (At(el, "paragraph").is_object()) out += Paragraph(At(el, "paragraph"));
              out += "</td>";
            }
            // Covered entries count too, so `c` stays the column that the set was filled with.
            ++c;
          }
        out += "</tr>";
        ++r;
      }
    return out + "</table>";
  }

 private:
  const json& doc_;
  const std::map<std::string, ImageRef>& images_;
};

// The text of the first element of the first paragraph of a cell, without
// the white space (no-break spaces included) that editors leave around it.
std::string FirstText(const json& cell) {
  const json& content = At(cell, "content");
  if (!content.is_array() || content.empty()) return "";
  // Yields "" when the cell starts with a table, and the last line does the same when the first
  // element is a picture, because neither has a textRun.
  const json& els = At(At(content[0], "paragraph"), "elements");
  if (!els.is_array() || els.empty()) return "";
  return std::string(util::TrimUnicodeSpace(Str(At(At(els[0], "textRun"), "content"))));
}

// The element at `i` of an array, or null. A reference into the document: a
// copy of a cell would copy its whole depth.
const json& Item(const json& a, std::size_t i) {
  static const json kNull;
  return a.is_array() && i < a.size() ? a[i] : kNull;
}

}  // namespace

bool ImageAddressAllowed(const sockaddr* addr, bool loopback) {
  auto v4 = [&](std::uint32_t a) {
    if ((a >> 24) == 127) return loopback;  // loopback
    return !((a >> 24) == 0 ||              // "this host": reaches the server itself
             (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168) ||  // private
             (a >> 16) == ((169u << 8) | 254));                                                     // link-local
  };
  if (addr->sa_family == AF_INET) return v4(ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr));
  // A family other than IPv4 and IPv6 is refused.
  if (addr->sa_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
  const unsigned char* b = a.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a))
    return v4((std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) | b[15]);
  if (IN6_IS_ADDR_LOOPBACK(&a)) return loopback;
  // The mask drops the lowest bit of the first byte, so that both FC and FD match.
  return !(IN6_IS_ADDR_UNSPECIFIED(&a) || (b[0] & 0xFE) == 0xFC ||  // unique local (private)
           IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_SITELOCAL(&a));
}

domain::Result<std::vector<Soul>> ReadGodocDocument(std::string_view body, const GodocImageStore& store_image) {
  // The walk below follows a fixed path (body, table, row, cell, paragraph or
  // one nested table, paragraph) however deep the document nests.
  std::string why;
  // `why` tells a document nested too deep from other bad input, so that the former gets its own
  // error.
  json d = util::ParseJson(body, &why);
  if (why == util::kJsonTooDeep) return domain::Error(ErrNestingTooDeep);
  if (!d.is_object()) return domain::Error::New("googleapi: the document is not a JSON object");

  std::map<std::string, ImageRef> images;
  const json& objects = At(d, "inlineObjects");
  if (objects.is_object())
    for (auto it = objects.begin(); it != objects.end(); ++it) {
      const json& emb = At(At(it.value(), "inlineObjectProperties"), "embeddedObject");
      const json& props = At(emb, "imageProperties");
      if (!props.is_object()) continue;
      // Pictures are stored before any cell is read, because Reading only looks them up. This runs
      // for every inline picture of the document, including those outside the tables that are
      // read. An empty path means the picture is left out.
      std::string path = store_image(Str(At(props, "contentUri")));
      if (path.empty()) continue;
      const json& size = At(emb, "size");
      images[it.key()] = {path, SizeText(At(size, "height")), SizeText(At(size, "width"))};
    }

  Reading reading(d, images);
  std::vector<Soul> out;
  const json& content = At(At(d, "body"), "content");
  if (content.is_array())
    for (const auto& el : content) {
      const json& t = At(el, "table");
      // Tables of another shape are passed over without an error. Five rows is the least that can
      // hold the four values and the question, and such a table has no options.
      if (!t.is_object() || Int(At(t, "columns"), 0) != 2 || Int(At(t, "rows"), 0) <= 4) continue;
      const json& rows = At(t, "tableRows");
      if (!rows.is_array()) continue;
      Soul s;
      // A row without a cell array is skipped but keeps its index, so the rows after it do not
      // move to another field.
      for (std::size_t ri = 0; ri < rows.size(); ++ri) {
        const json& cells = At(rows[ri], "tableCells");
        if (!cells.is_array()) continue;
        // Item gives null for a missing cell, and both FirstText and Cell turn null into an empty
        // string.
        const json& first = Item(cells, 0);
        const json& second = Item(cells, 1);
        if (ri < 4) {
          std::string v = FirstText(second);
          (ri == 0 ? s.Ts : ri == 1 ? s.Kd : ri == 2 ? s.Kj : s.Abs) = v;
        } else if (ri == 4) {
          s.Qs = reading.Cell(At(second, "content"));
        } else {
          s.Ops.emplace_back(FirstText(first), reading.Cell(At(second, "content")));
        }
      }
      out.push_back(std::move(s));
    }
  return out;
}

namespace {

// The reader behind NewGodocProcessing. GetSoul gets a token, fetches the document with it and
// hands the text to ReadGodocDocument, which calls back into Download for each picture. The token
// is kept between calls and shared by threads.
class godocProcessingHelper final : public DocumentReader {
 public:
  godocProcessingHelper(config::Config cfg, std::unique_ptr<Key> key)
      : cfg_(std::move(cfg)), key_(std::move(key)), docsOrigin_(Origin(cfg_.Google.DocsBaseURL)) {}

  domain::Result<SoulResult> GetSoul(const std::string& docId, const std::string& base,
                                     const std::string& target) override {
    // A null key is how NewGodocProcessing marks a reader that is switched off; Token would
    // dereference it.
    if (!key_) return domain::Error::New("google insert not activated");
    auto doc = GetDocument(docId);
    if (!doc.ok()) return domain::Error::New("unable to retrieve data from document, " + doc.err.Text());

    ImageStore store(base, target, static_cast<std::uint64_t>(cfg_.Storage.ImageDecodeMemory));
    // Failures of a single picture end in an empty path, so they cost that picture and not the
    // document.
    auto souls = ReadGodocDocument(doc.value, [&](const std::string& uri) {
      auto path = Download(store, uri);
      if (path.ok()) return path.value;
      // A picture that cannot be saved is left out like one that cannot be fetched.
      util::Warn(domain::Context::Background(), "[ID:1765950104] picture not saved: " + path.err.Text());
      return std::string();
    });
    if (!souls.ok()) return domain::Error::New("unable to retrieve data from document, " + souls.err.Text());
    SoulResult out;
    out.souls = std::move(souls.value);
    out.images = store.Stored();
    // Called only when the whole result is ready; the error returns above leave without it.
    store.Keep();
    return out;
  }

 private:
  // Returns the cached access token or trades a freshly signed assertion for a new one. A failed
  // exchange returns before the cache is written.
  domain::Result<std::string> Token() {
    // Held during the exchange as well, so callers that arrive meanwhile wait and then use the new
    // token instead of each fetching one.
    std::lock_guard lock(mu_);
    auto now = std::chrono::system_clock::now();
    if (!token_.empty() && now < tokenExpiry_) return token_;
    long long iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    json claims = {{"iss", key_->email}, {"scope", kScope}, {"aud", cfg_.Google.TokenURL},
                   {"iat", iat}, {"exp", iat + 3600}};
    std::string input = Base64Url(header.dump()) + "." + Base64Url(claims.dump());
    auto sig = Sign(key_->pkey, input);
    if (!sig.ok()) return sig.err;
    std::string assertion = input + "." + Base64Url(sig.value);
    std::string form = "grant_type=" + Escape("urn:ietf:params:oauth:grant-type:jwt-bearer") + "&assertion=" + assertion;
    auto r = Fetch(cfg_.Google.TokenURL, form, {"Content-Type: application/x-www-form-urlencoded"}, kApiTimeoutSeconds,
                   1 << 20, false);
    if (!r.ok()) return r.err;
    auto j = util::ParseJson(r.value.body);
    if (r.value.status != 200 || !j.is_object() || !At(j, "access_token").is_string())
      return domain::Error::New("oauth2: cannot fetch token: " + std::to_string(r.value.status) + " " +
                                r.value.body.substr(0, 200));
    token_ = Str(At(j, "access_token"));
    long expires = Int(At(j, "expires_in"), 3600);
    // The token is given up 60 seconds early so that it does not run out during a request: 3600
    // gives 3540 seconds of reuse. A lifetime of 60 or less gives 0, and the next call fetches
    // again. `now` was taken before the exchange, so its duration shortens the reuse as well.
    tokenExpiry_ = now + std::chrono::seconds(std::max(0L, expires - 60));
    return token_;
  }

  // The document's JSON text.
  domain::Result<std::string> GetDocument(const std::string& id) {
    auto token = Token();
    if (!token.ok()) return token.err;
    std::string url = cfg_.Google.DocsBaseURL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    // Escaping keeps an id with a slash or a question mark inside one path segment. Trailing
    // slashes of the base were removed above, so exactly one stands before "v1".
    url += "/v1/documents/" + Escape(id);
    auto r = Fetch(url, "", {"Authorization: Bearer " + token.value, "Accept: application/json"}, kApiTimeoutSeconds,
                   kMaxDocumentPartBytes, false);
    if (!r.ok()) return r.err;
    if (r.value.status != 200)
      return domain::Error::New("googleapi: Error " + std::to_string(r.value.status) + ": " +
                                r.value.body.substr(0, 200));
    return std::move(r.value.body);
  }

  // One picture into the store: an empty path when it is left out (not
  // fetched, not https nor the Docs host, an address inside the network, not
  // a picture). The document names the address, so the server's own host,
  // private networks and link-local addresses are never reached.
  domain::Result<std::string> Download(ImageStore& store, const std::string& uri) {
    auto ctx = domain::Context::Background();
    std::string origin = Origin(uri);
    // Plain http passes only for the same scheme, host and port as the configured Docs address.
    // The test for empty matters when that address cannot be parsed: `docsOrigin_` is then empty
    // too, and an unreadable picture URL would equal it.
    if (origin.rfind("https://", 0) != 0 && (origin.empty() || origin != docsOrigin_)) {
      util::Warn(ctx, "[ID:1765950101] picture not fetched, neither https nor the Docs host: " + uri);
      return std::string();
    }
    AddressRule rule{true, cfg_.Google.ImageLoopback};
    auto r = Fetch(uri, "", {}, kImageTimeoutSeconds, kMaxEntryBytes, true, &rule);
    // Looked at before the result, since a refused address otherwise shows up only as a failed
    // connection.
    if (rule.refused) {
      util::Warn(ctx, "[ID:1765950105] picture not fetched, its address is inside the network: " + uri);
      return std::string();
    }
    if (!r.ok() || r.value.status != 200) {
      util::Warn(ctx, "[ID:1765950102] picture not fetched: " + uri);
      return std::string();
    }
    // The extension is taken from the body alone, not from the URL or a response header.
    std::string ext = SniffImage(r.value.body);
    if (ext.empty()) {
      util::Warn(ctx, "[ID:1765950103] not a picture, left out: " + uri);
      return std::string();
    }
    return store.Store(ext, r.value.body, uri);
  }

  config::Config cfg_;
  std::unique_ptr<Key> key_;
  // Must stay declared after `cfg_`: members are initialised in this order, and the constructor
  // computes this one from `cfg_`.
  std::string docsOrigin_;
  // Guards `token_` and `tokenExpiry_`.
  std::mutex mu_;
  std::string token_;
  std::chrono::system_clock::time_point tokenExpiry_{};
};

// Reads a service-account key file and returns its address and private key. Each missing or unfit
// part has its own error, so a bad file is reported when the reader is created and not at the
// first document.
domain::Result<std::unique_ptr<Key>> LoadKey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return domain::Error::New("open " + path + ": no such file or unreadable");
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = util::ParseJson(ss.str());
  if (!j.is_object()) return domain::Error::New("google: credential file is not JSON");
  if (Str(At(j, "type")) != "service_account")
    return domain::Error::New("google: credential is not a service-account key");
  auto key = std::make_unique<Key>();
  key->email = Str(At(j, "client_email"));
  std::string pem = Str(At(j, "private_key"));
  if (key->email.empty() || pem.empty()) return domain::Error::New("google: credential lacks client_email or private_key");
  // The BIO reads straight from `pem` without a copy, so the string must live until the key is
  // parsed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  key->pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  // Token announces RS256 in its header, which needs an RSA key. On this return the unique_ptr
  // frees a key of another type.
  if (!key->pkey || EVP_PKEY_get_base_id(key->pkey) != EVP_PKEY_RSA)
    return domain::Error::New("google: private_key is not an RSA key in PEM form");
  return key;
}

}  // namespace

domain::Result<std::shared_ptr<DocumentReader>> NewGodocProcessing(const config::Config& cfg) {
  // A switched-off reader is still a valid object: it needs no credential file, and GetSoul
  // answers with an error.
  if (!cfg.Google.Active) return std::shared_ptr<DocumentReader>(std::make_shared<godocProcessingHelper>(cfg, nullptr));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto key = LoadKey(cfg.Google.CredentialJson);
  if (!key.ok()) return key.err;
  return std::shared_ptr<DocumentReader>(std::make_shared<godocProcessingHelper>(cfg, std::move(key.value)));
}

}  // namespace helper
