// The zipped web page reader: the archive's pictures are stored, the page's
// tokens are walked with counters that find each top-level table, and the
// question and option cells are copied with picture links pointed at the
// stored files. No tree is built.
#include <cctype>
#include <map>
#include <optional>
#include <string_view>

#include "domain/context.hpp"
#include "helper/document.hpp"
#include "helper/readers.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace helper {
namespace {

enum class Kind { Text, Start, End, SelfClosing, Comment, Doctype };

struct Token {
  Kind kind = Kind::Text;
  std::string data;  // text (references resolved), tag name (lower case), comment or doctype text
  std::vector<std::pair<std::string, std::string>> attrs;
};

const std::map<std::string_view, char32_t>& NamedRefs() {
  static const std::map<std::string_view, char32_t> refs = {
      {"amp", '&'},      {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
      {"nbsp", 0xA0},    {"copy", 0xA9},     {"reg", 0xAE},      {"deg", 0xB0},      {"plusmn", 0xB1},
      {"sup2", 0xB2},    {"sup3", 0xB3},     {"middot", 0xB7},   {"frac14", 0xBC},   {"frac12", 0xBD},
      {"frac34", 0xBE},  {"times", 0xD7},    {"divide", 0xF7},   {"ndash", 0x2013},  {"mdash", 0x2014},
      {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bull", 0x2022},
      {"hellip", 0x2026}, {"euro", 0x20AC},  {"trade", 0x2122},  {"larr", 0x2190},   {"rarr", 0x2192},
      {"le", 0x2264},    {"ge", 0x2265},     {"ne", 0x2260},     {"radic", 0x221A},  {"infin", 0x221E},
      {"pi", 0x3C0},     {"alpha", 0x3B1},   {"beta", 0x3B2},    {"emsp", 0x2003},   {"ensp", 0x2002},
      {"shy", 0xAD},     {"laquo", 0xAB},    {"raquo", 0xBB},    {"micro", 0xB5},    {"para", 0xB6},
      {"sect", 0xA7}};
  return refs;
}

// Character references resolved; an unknown or broken one stays as written.
std::string Unref(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      std::size_t start = j;
      unsigned long v = 0;
      while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) : std::isdigit(static_cast<unsigned char>(s[j])))) {
        if (v < 0x110000) v = v * (hex ? 16 : 10) + (std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : (std::tolower(s[j]) - 'a' + 10));
        ++j;
      }
      if (j == start) {
        out += s[i++];
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      if (v == 0 || v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
      util::AppendUtf8(out, static_cast<char32_t>(v));
      i = j;
      continue;
    }
    std::size_t start = j;
    while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j])) && j - start < 32) ++j;
    auto it = NamedRefs().find(s.substr(start, j - start));
    if (j > start && it != NamedRefs().end()) {
      if (j < s.size() && s[j] == ';') ++j;
      util::AppendUtf8(out, it->second);
      i = j;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A small HTML tokenizer: enough of the standard's states for saved office
// pages. Script and style content is one text token.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view in) : s_(in) {}

  bool Next(Token& t) {
    t = Token{};
    if (pos_ >= s_.size()) return false;
    if (!raw_.empty()) return RawText(t);
    if (s_[pos_] == '<' && pos_ + 1 < s_.size()) {
      char c = s_[pos_ + 1];
      if (c == '!') return Bang(t);
      if (c == '/' || std::isalpha(static_cast<unsigned char>(c))) {
        if (Tag(t)) return true;
      } else if (c == '?') {
        auto end = s_.find('>', pos_);
        t.kind = Kind::Comment;
        t.data = std::string(s_.substr(pos_ + 1, end == std::string_view::npos ? std::string_view::npos : end - pos_ - 1));
        pos_ = end == std::string_view::npos ? s_.size() : end + 1;
        return true;
      }
    }
    std::size_t next = s_.find('<', pos_ + 1);
    if (next == std::string_view::npos) next = s_.size();
    t.kind = Kind::Text;
    t.data = Unref(s_.substr(pos_, next - pos_));
    pos_ = next;
    return true;
  }

 private:
  bool RawText(Token& t) {
    std::string close = "</" + raw_;
    std::size_t p = pos_;
    while (true) {
      p = s_.find("</", p);
      if (p == std::string_view::npos || Lower(s_.substr(p, close.size())) == close) break;
      p += 2;
    }
    if (p == std::string_view::npos) p = s_.size();
    raw_.clear();
    if (p == pos_) return Next(t);
    t.kind = Kind::Text;
    t.data = std::string(s_.substr(pos_, p - pos_));
    pos_ = p;
    return true;
  }

  bool Bang(Token& t) {
    if (s_.substr(pos_, 4) == "<!--") {
      auto end = s_.find("-->", pos_ + 4);
      t.kind = Kind::Comment;
      t.data = std::string(s_.substr(pos_ + 4, end == std::string_view::npos ? std::string_view::npos : end - pos_ - 4));
      pos_ = end == std::string_view::npos ? s_.size() : end + 3;
      return true;
    }
    auto end = s_.find('>', pos_);
    std::string_view body = s_.substr(pos_ + 2, end == std::string_view::npos ? std::string_view::npos : end - pos_ - 2);
    if (Lower(body.substr(0, 7)) == "doctype") {
      t.kind = Kind::Doctype;
      std::string_view rest = body.substr(7);
      while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
      t.data = std::string(rest);
    } else {
      t.kind = Kind::Comment;
      t.data = std::string(body);
    }
    pos_ = end == std::string_view::npos ? s_.size() : end + 1;
    return true;
  }

  bool Tag(Token& t) {
    std::size_t p = pos_ + 1;
    bool end_tag = s_[p] == '/';
    if (end_tag) ++p;
    if (p >= s_.size() || !std::isalpha(static_cast<unsigned char>(s_[p]))) return false;
    std::size_t n0 = p;
    while (p < s_.size() && !IsSpace(s_[p]) && s_[p] != '/' && s_[p] != '>') ++p;
    t.data = Lower(s_.substr(n0, p - n0));
    bool self = false;
    while (p < s_.size()) {
      while (p < s_.size() && (IsSpace(s_[p]))) ++p;
      if (p >= s_.size()) break;
      if (s_[p] == '>') {
        ++p;
        break;
      }
      if (s_[p] == '/') {
        ++p;
        if (p < s_.size() && s_[p] == '>') {
          self = true;
          ++p;
          break;
        }
        continue;
      }
      std::size_t a0 = p;
      while (p < s_.size() && !IsSpace(s_[p]) && s_[p] != '/' && s_[p] != '>' && (s_[p] != '=' || p == a0)) ++p;
      std::string name = Lower(s_.substr(a0, p - a0));
      while (p < s_.size() && IsSpace(s_[p])) ++p;
      std::string value;
      if (p < s_.size() && s_[p] == '=') {
        ++p;
        while (p < s_.size() && IsSpace(s_[p])) ++p;
        if (p < s_.size() && (s_[p] == '"' || s_[p] == '\'')) {
          char q = s_[p++];
          auto e = s_.find(q, p);
          if (e == std::string_view::npos) e = s_.size();
          value = Unref(s_.substr(p, e - p));
          p = e < s_.size() ? e + 1 : e;
        } else {
          std::size_t v0 = p;
          while (p < s_.size() && !IsSpace(s_[p]) && s_[p] != '>') ++p;
          value = Unref(s_.substr(v0, p - v0));
        }
      }
      if (!end_tag) {
        bool dup = false;
        for (auto& a : t.attrs) dup = dup || a.first == name;
        if (!dup) t.attrs.emplace_back(std::move(name), std::move(value));
      }
    }
    pos_ = p;
    t.kind = end_tag ? Kind::End : (self ? Kind::SelfClosing : Kind::Start);
    if (end_tag) t.attrs.clear();
    if (t.kind == Kind::Start && (t.data == "script" || t.data == "style" || t.data == "textarea" || t.data == "title"))
      raw_ = t.data;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string raw_;  // inside a raw-text element
};

std::string Serialize(const Token& t) {
  switch (t.kind) {
    case Kind::Text: return EscapeHtml(t.data);
    case Kind::Comment: return "<!--" + t.data + "-->";
    case Kind::Doctype: return "<!DOCTYPE " + t.data + ">";
    case Kind::End: return "</" + t.data + ">";
    default: break;
  }
  std::string out = "<" + t.data;
  for (auto& [k, v] : t.attrs) out += " " + k + "=\"" + EscapeHtml(v) + "\"";
  return out + (t.kind == Kind::SelfClosing ? "/>" : ">");
}

// Drops every byte sequence that is not valid UTF-8.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n > 1) {
      char32_t cp = c & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      ++i;
    }
  }
  return out;
}

// Text made only of Unicode white space (the no-break space included).
bool Blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsSpace(static_cast<char>(c)) || c == '\v') {
      ++i;
      continue;
    }
    auto is = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
    std::size_t len = 0;
    if (is("\xC2\xA0") || is("\xC2\x85")) len = 2;
    else if (is("\xE1\x9A\x80") || is("\xE3\x80\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") ||
             is("\xE2\x80\xAF") || is("\xE2\x81\x9F"))
      len = 3;
    else if (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size() && static_cast<unsigned char>(s[i + 2]) >= 0x80 &&
             static_cast<unsigned char>(s[i + 2]) <= 0x8A)
      len = 3;
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Decodes a value as a URL query component: %XX escapes, "+" as a space.
bool QueryUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
        return false;
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return true;
}

class Page {
 public:
  explicit Page(const std::map<std::string, std::string>& keyImage) : keyImage_(keyImage) {}

  std::vector<Soul> Read(std::string_view html) {
    Tokenizer tz(html);
    Token t;
    while (tz.Next(t)) {
      if (t.kind == Kind::Text && Blank(t.data)) continue;
      Move(t);
      Route(t);
    }
    return std::move(done_);
  }

 private:
  void Move(const Token& t) {
    if (t.kind != Kind::Start && t.kind != Kind::End) return;
    bool start = t.kind == Kind::Start;
    if (t.data == "table") {
      if (start) {
        ++tableLayer_;
      } else {
        if (tableLayer_ == 0) {
          done_.push_back(std::move(cur_));
          cur_ = Soul{};
          trI_ = -1;
        }
        --tableLayer_;
      }
    } else if (t.data == "tr") {
      if (start) {
        if (tableLayer_ == 0) ++trI_;
        ++trLayer_;
      } else {
        if (tableLayer_ == 0) tdI_ = -1;
        --trLayer_;
      }
    } else if (t.data == "td") {
      if (start) {
        if (tableLayer_ == 0) ++tdI_;
        ++tdLayer_;
      } else {
        --tdLayer_;
      }
    }
  }

  void Route(const Token& t) {
    bool text = t.kind == Kind::Text;
    bool top = tableLayer_ == 0 && trLayer_ == 0 && tdLayer_ == 0;
    bool inside = tableLayer_ >= 0 && trLayer_ >= 0 && tdLayer_ >= 0;
    bool ownCell = t.kind == Kind::Start && t.data == "td" && tableLayer_ == 0;
    if (text && top && tdI_ == 1 && trI_ >= 0 && trI_ <= 3) {
      std::string v = ValidUtf8(Serialize(t));
      (trI_ == 0 ? cur_.Ts : trI_ == 1 ? cur_.Kd : trI_ == 2 ? cur_.Kj : cur_.Abs) = std::move(v);
    }
    if (inside && tdI_ == 1 && trI_ == 4 && !ownCell) cur_.Qs += Rewrite(t);
    if (text && inside && tdI_ == 0 && trI_ >= 5) {
      if (trI_ == 5) cur_.Ops.clear();
      cur_.Ops.emplace_back(ValidUtf8(Serialize(t)), "");
    }
    if (inside && tdI_ == 1 && trI_ >= 5 && !ownCell) {
      std::string r = Rewrite(t);
      std::size_t at = static_cast<std::size_t>(trI_ - 5);
      if (at < cur_.Ops.size()) cur_.Ops[at].second += r;
      else cur_.Ops.emplace_back("", std::move(r));
    }
  }

  // The token as it goes into question or option HTML. Text stays text: the
  // serialized token is never unescaped again.
  std::string Rewrite(Token t) const {
    if (t.kind == Kind::Start || t.kind == Kind::SelfClosing) {
      if (t.data == "img") {
        for (auto& [k, v] : t.attrs) {
          if (k != "src") continue;
          std::string key;
          auto it = QueryUnescape(v, key) ? keyImage_.find(key) : keyImage_.end();
          v = it != keyImage_.end() ? AssetLink(it->second) : std::string("{{.BaseURL}}/wormhole");
        }
      } else {
        for (auto& [k, v] : t.attrs)
          if (k == "style") v.clear();
      }
      if (t.kind == Kind::Start && t.data == "table") t.attrs.emplace_back("class", "w-full");
      if (t.kind == Kind::Start && t.data == "td") t.attrs.emplace_back("class", "border border-gray-400");
    }
    return ValidUtf8(Serialize(t));
  }

  const std::map<std::string, std::string>& keyImage_;
  int tableLayer_ = -1, trI_ = -1, trLayer_ = -1, tdI_ = -1, tdLayer_ = -1;
  Soul cur_;
  std::vector<Soul> done_;
};

bool IsImageExt(const std::string& ext) {
  return ext == ".svg" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif";
}

class htmlProcessingHelper final : public DocumentReader {
 public:
  domain::Result<SoulResult> GetSoul(const std::string& file, const std::string& base,
                                     const std::string& target) override {
    auto ctx = domain::Context::Background();
    auto zip = ZipArchive::Open(file);
    if (!zip.ok()) return zip.err;
    ImageStore store(base, target);
    std::map<std::string, std::string> keyImage;
    std::optional<std::size_t> page;
    for (std::size_t i = 0; i < zip.value->Size(); ++i) {
      std::string name = zip.value->Name(i);
      util::Info(ctx, "[ID:1716357404] scanned file name: " + name);
      std::string ext = FileExtension(name);
      if (IsImageExt(ext)) {
        auto stored = StoreZipImage(ctx, *zip.value, i, name, ext, store, "[ID:1715991525]", "[ID:1715991512]");
        if (!stored.ok()) return stored.err;
        if (stored.value.empty()) continue;
        auto last = name.rfind('/');
        if (last != std::string::npos && last > 0) {
          auto prev = name.rfind('/', last - 1);
          std::string key = name.substr(prev == std::string::npos ? 0 : prev + 1);
          keyImage[key] = stored.value;
        }
      } else if ((ext == ".html" || ext == ".htm") && name.rfind("__", 0) != 0 && name.rfind("~$", 0) != 0) {
        page = i;
      }
    }
    if (!page) return domain::Error::New("file .html atau .htm tidak ditemukan pada file yang diupload");
    auto html = zip.value->Read(*page, kMaxDocumentPartBytes);
    if (!html.ok()) return html.err;

    SoulResult out;
    out.souls = Page(keyImage).Read(html.value);
    out.images = store.Stored();
    store.Keep();
    return out;
  }
};

}  // namespace

std::shared_ptr<DocumentReader> NewHTMLProcessing() { return std::make_shared<htmlProcessingHelper>(); }

}  // namespace helper
