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
#include "util/html_entity.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace helper {
namespace {

// SelfClosing depends on a written "/>" and not on the element: `<br>` is a Start. Page counts
// Start and End tokens only.
enum class Kind { Text, Start, End, SelfClosing, Comment, Doctype };

struct Token {
  Kind kind = Kind::Text;
  std::string data;  // text (references resolved), tag name (lower case), comment or doctype text
  std::vector<std::pair<std::string, std::string>> attrs;
};

// Character references resolved as the HTML standard's tokenizer does.
std::string Unref(std::string_view s, bool attribute = false) { return util::UnescapeHtml(s, attribute); }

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

  // Gives the next token, or false once the input is used up. Broken markup is never an error:
  // what does not open a tag, comment or doctype becomes text.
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
    // The search starts one character on, so a "<" that opens nothing is taken as text and the
    // position always advances. "a < b" gives the two text tokens "a " and "< b".
    std::size_t next = s_.find('<', pos_ + 1);
    if (next == std::string_view::npos) next = s_.size();
    t.kind = Kind::Text;
    t.data = Unref(s_.substr(pos_, next - pos_));
    pos_ = next;
    return true;
  }

 private:
  // Reads up to the end tag that matches `raw_`, compared without case, or to the end of the
  // input. A "</" of another element is part of the text, and references are not resolved.
  bool RawText(Token& t) {
    std::string close = "</" + raw_;
    std::size_t p = pos_;
    while (true) {
      p = s_.find("</", p);
      if (p == std::string_view::npos || Lower(s_.substr(p, close.size())) == close) break;
      p += 2;
    }
    if (p == std::string_view::npos) p = s_.size();
    // Cleared before the call to Next below, which then reads the end tag as a normal tag. That
    // call is made when the element is empty, so no empty text token is produced.
    raw_.clear();
    if (p == pos_) return Next(t);
    t.kind = Kind::Text;
    t.data = std::string(s_.substr(pos_, p - pos_));
    pos_ = p;
    return true;
  }

  // Reads what starts with "<!". `<!DOCTYPE html>` gives a Doctype with the data "html"; other
  // declarations become comments. Without its closing mark, the token takes the rest of the input.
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

  // Reads a start or end tag with its attributes. It returns false only before `pos_` is changed,
  // so Next can take the same characters as text. A tag cut off by the end of the input still
  // gives a token with what was read.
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
      // A "=" in first place belongs to the name, so each round uses at least one character and
      // the loop cannot stall.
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
          value = Unref(s_.substr(p, e - p), true);
          p = e < s_.size() ? e + 1 : e;
        } else {
          // An unquoted value may contain slashes: `src=a/b` gives "a/b". It ends at white space
          // or ">".
          std::size_t v0 = p;
          while (p < s_.size() && !IsSpace(s_[p]) && s_[p] != '>') ++p;
          value = Unref(s_.substr(v0, p - v0), true);
        }
      }
      if (!end_tag) {
        // The first of several attributes with one name wins, as in the HTML standard.
        bool dup = false;
        for (auto& a : t.attrs) dup = dup || a.first == name;
        if (!dup) t.attrs.emplace_back(std::move(name), std::move(value));
      }
    }
    pos_ = p;
    t.kind = end_tag ? Kind::End : (self ? Kind::SelfClosing : Kind::Start);
    if (end_tag) t.attrs.clear();
    // The text after these tags is not markup, so the next call goes to RawText. A "<table>"
    // inside a script therefore does not reach the counters of Page.
    if (t.kind == Kind::Start && (t.data == "script" || t.data == "style" || t.data == "textarea" || t.data == "title"))
      raw_ = t.data;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string raw_;  // inside a raw-text element
};

// The reverse of the tokenizer. Text and attribute values are held with their references resolved,
// so both are escaped again here; without that, "&lt;b&gt;" in the page would come out as a real
// tag.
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
    // The lead byte gives the sequence length, 0 for a byte that cannot start one.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n > 1) {
      // 0x7F >> n keeps the payload bits of the lead byte, for example 0x0F for three bytes. E2 82
      // AC becomes 0x20AC.
      char32_t cp = c & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      // Smallest code point for each length, which rejects overlong forms: C0 80 decodes to 0,
      // below 0x80. Surrogates and values over 0x10FFFF are dropped as well.
      static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Only one byte is skipped, so a valid character right after a broken lead byte is kept: E2
      // 41 leaves "A".
      ++i;
    }
  }
  return out;
}

// Text made only of Unicode white space (the no-break space included).
bool Blank(std::string_view s) { return util::TrimUnicodeSpace(s).empty(); }

// Decodes a value as a URL query component: %XX escapes, "+" as a space.
bool QueryUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits are checked first, so std::stoi cannot throw. After a false return `out` holds
      // only part of the value and must not be used.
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

// Turns the token stream into one Soul for each top-level table. Read passes every token first to
// Move, which updates the counters, and then to Route, which decides by them where the token goes.
// An object serves for one page, since Read moves its result out.
class Page {
 public:
  explicit Page(const std::map<std::string, std::string>& keyImage) : keyImage_(keyImage) {}

  // No tree is built, so depth costs no stack here; tables nested past
  // kMaxNesting are still refused, as the other readers refuse them.
  domain::Result<std::vector<Soul>> Read(std::string_view html) {
    Tokenizer tz(html);
    Token t;
    while (tz.Next(t)) {
      // Blank text between tags has to go first: Route assigns the value rows anew for each text
      // token, so a line break after the value would replace it with an empty string.
      if (t.kind == Kind::Text && Blank(t.data)) continue;
      Move(t);
      // Layers count from 0, so this refuses the page once more than kMaxNesting tables are open.
      if (tableLayer_ >= kMaxNesting) return ErrNestingTooDeep;
      Route(t);
    }
    return std::move(done_);
  }

 private:
  // Keeps the position in the table. The layers follow nesting at any depth, while the row and
  // cell indexes move only at layer 0, so a table inside a cell leaves them alone. After
  // `<table><tr><td></td><td>` the table layer is 0, the row 0 and the cell 1.
  void Move(const Token& t) {
    if (t.kind != Kind::Start && t.kind != Kind::End) return;
    bool start = t.kind == Kind::Start;
    if (t.data == "table") {
      if (start) {
        ++tableLayer_;
      } else {
        // The end of a top-level table closes the current Soul and resets the row index for the
        // next table. This has to be tested before the layer goes down.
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
    // True directly in a cell of the top-level table; `inside` also holds within tables nested in
    // that cell.
    bool top = tableLayer_ == 0 && trLayer_ == 0 && tdLayer_ == 0;
    bool inside = tableLayer_ >= 0 && trLayer_ >= 0 && tdLayer_ >= 0;
    // The cell's own start tag is already counted by Move, so it has to be kept out of the copied
    // content here. Its end tag needs no such test: Move has taken the cell layer back to -1, and
    // `inside` is false.
    bool ownCell = t.kind == Kind::Start && t.data == "td" && tableLayer_ == 0;
    if (text && top && tdI_ == 1 && trI_ >= 0 && trI_ <= 3) {
      std::string v = Label(t);
      (trI_ == 0 ? cur_.Ts : trI_ == 1 ? cur_.Kd : trI_ == 2 ? cur_.Kj : cur_.Abs) = std::move(v);
    }
    if (inside && tdI_ == 1 && trI_ == 4 && !ownCell) cur_.Qs += Rewrite(t);
    if (text && inside && tdI_ == 0 && trI_ >= 5) {
      if (trI_ == 5) cur_.Ops.clear();
      cur_.Ops.emplace_back(Label(t), "");
    }
    if (inside && tdI_ == 1 && trI_ >= 5 && !ownCell) {
      std::string r = Rewrite(t);
      // Row 5 holds the option at index 0, row 6 the one at index 1. A row that had no label text
      // has no entry yet, so its first content token adds one with an empty label.
      std::size_t at = static_cast<std::size_t>(trI_ - 5);
      if (at < cur_.Ops.size()) cur_.Ops[at].second += r;
      else cur_.Ops.emplace_back("", std::move(r));
    }
  }

  // A value of rows 1 to 4 or an option label: the text without the white
  // space (no-break spaces included) that editors leave around it.
  static std::string Label(Token t) {
    t.data = std::string(util::TrimUnicodeSpace(t.data));
    return ValidUtf8(Serialize(t));
  }

  // The token as it goes into question or option HTML. Text stays text: the
  // serialized token is never unescaped again.
  std::string Rewrite(Token t) const {
    // Works on its own copy of the token, so the edits do not reach the caller.
    if (t.kind == Kind::Start || t.kind == Kind::SelfClosing) {
      if (t.data == "img") {
        for (auto& [k, v] : t.attrs) {
          if (k != "src") continue;
          std::string key;
          // A src that cannot be decoded or matches no stored picture gets the fixed replacement
          // link, so no link from the page's own src is kept.
          auto it = QueryUnescape(v, key) ? keyImage_.find(key) : keyImage_.end();
          v = it != keyImage_.end() ? AssetLink(it->second) : std::string("{{.BaseURL}}/wormhole");
        }
      } else {
        // Only the value is emptied; the attribute itself stays as `style=""`.
        for (auto& [k, v] : t.attrs)
          if (k == "style") v.clear();
      }
      if (t.kind == Kind::Start && t.data == "table") t.attrs.emplace_back("class", "w-full");
      if (t.kind == Kind::Start && t.data == "td") t.attrs.emplace_back("class", "border border-gray-400");
    }
    return ValidUtf8(Serialize(t));
  }

  // A reference, so the map must outlive the Page; GetSoul uses a temporary while its map is in
  // scope.
  const std::map<std::string, std::string>& keyImage_;
  // -1 means not inside, or none seen yet; the first table, row or cell is 0.
  int tableLayer_ = -1, trI_ = -1, trLayer_ = -1, tdI_ = -1, tdLayer_ = -1;
  Soul cur_;
  std::vector<Soul> done_;
};

bool IsImageExt(const std::string& ext) {
  return ext == ".svg" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif";
}

// The reader behind NewHTMLProcessing. It goes through the archive once, storing pictures and
// noting the page, and only then reads the page with the finished picture map.
class htmlProcessingHelper final : public DocumentReader {
 public:
  explicit htmlProcessingHelper(std::uint64_t max_decoded) : max_decoded_(max_decoded) {}

  domain::Result<SoulResult> GetSoul(const std::string& file, const std::string& base,
                                     const std::string& target) override {
    auto ctx = domain::Context::Background();
    auto zip = ZipArchive::Open(file);
    if (!zip.ok()) return zip.err;
    ImageStore store(base, target, max_decoded_);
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
        // The key is the file name with its last folder, the form in which the page has to refer
        // to it: "a/images/1.png" is filed under "images/1.png". A picture at the top of the
        // archive gets no key, so links to it receive the replacement.
        auto last = name.rfind('/');
        if (last != std::string::npos && last > 0) {
          auto prev = name.rfind('/', last - 1);
          std::string key = name.substr(prev == std::string::npos ? 0 : prev + 1);
          keyImage[key] = stored.value;
        }
      } else if ((ext == ".html" || ext == ".htm") && name.rfind("__", 0) != 0 && name.rfind("~$", 0) != 0) {
        // With several pages in the archive, the last one listed is used.
        page = i;
      }
    }
    if (!page) return domain::Error::New("file .html atau .htm tidak ditemukan pada file yang diupload");
    // Read after the loop, because entries can come in any order and a picture may follow the
    // page.
    auto html = zip.value->Read(*page, kMaxDocumentPartBytes);
    if (!html.ok()) return html.err;

    auto souls = Page(keyImage).Read(html.value);
    if (!souls.ok()) return souls.err;
    SoulResult out;
    out.souls = std::move(souls.value);
    out.images = store.Stored();
    // Reached only when pictures and page were both read; every error returns earlier, without
    // this call.
    store.Keep();
    return out;
  }

 private:
  std::uint64_t max_decoded_;
};

}  // namespace

std::shared_ptr<DocumentReader> NewHTMLProcessing(std::uint64_t max_decoded) {
  return std::make_shared<htmlProcessingHelper>(max_decoded);
}

}  // namespace helper
