#include "helper/format_hot.hpp"

#include <string>
#include <vector>

#include "util/html_entity.hpp"

namespace helper {

namespace {

constexpr std::string_view kCellClass = "px-1 border border-gray-400";

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string Unescape(std::string_view s, bool attribute) { return util::UnescapeHtml(s, attribute); }

// CR LF and a lone CR become LF.
std::string NormalizeNewlines(std::string_view s) {
  if (s.find('\r') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

void Escape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

void WriteText(std::string& out, std::string_view raw) { Escape(out, Unescape(NormalizeNewlines(raw), false)); }

void WriteComment(std::string& out, std::string_view raw) {
  std::string data = Unescape(NormalizeNewlines(raw), false);
  out += "<!--";
  for (std::size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == '&')
      out += "&amp;";
    else if (c == '>' && (i == 0 || data[i - 1] == '!' || data[i - 1] == '-'))
      out += "&gt;";
    else
      out += c;
  }
  out += "-->";
}

struct Attr {
  std::string name;
  std::string_view raw_value;  // as written, references not yet decoded
};

struct Tag {
  std::string name;  // lower case
  std::vector<Attr> attrs;
  bool end = false;
  bool self_closing = false;
};

// Reads a tag whose name starts at s[i] (just after "<" or "</"), following
// the HTML5 tag states. Gives the index after the closing ">", or npos when
// the input ends inside the tag.
class TagReader {
 public:
  TagReader(std::string_view s, Tag& tag) : s_(s), tag_(tag) {}

  std::size_t Read(std::size_t i) {
    const std::size_t n = s_.size();
    while (i < n && !IsSpace(s_[i]) && s_[i] != '/' && s_[i] != '>') tag_.name += Lower(s_[i++]);
    while (i < n)
      if (Step(i)) return i;
    return std::string_view::npos;
  }

 private:
  enum class St { BeforeName, Name, AfterName, BeforeValue, Quoted, Unquoted, AfterQuoted, SelfClosing };

  // One character in the current state; true once the tag has ended, with
  // `i` just past its ">".
  bool Step(std::size_t& i) {
    const char c = s_[i];
    switch (st_) {
      case St::BeforeName: BeforeName(c, i); return false;
      case St::Name: Name(c, i); return false;
      case St::AfterName: return AfterName(c, i);
      case St::BeforeValue: return BeforeValue(c, i);
      case St::Quoted: Quoted(c, i); return false;
      case St::Unquoted: return Unquoted(c, i);
      case St::AfterQuoted: return AfterQuoted(c, i);
      case St::SelfClosing: return SelfClosing(c, i);
    }
    return false;
  }

  static bool Close(std::size_t& i) {
    ++i;
    return true;
  }

  void BeforeName(char c, std::size_t& i) {
    if (IsSpace(c)) {
      ++i;
    } else if (c == '/' || c == '>') {
      st_ = St::AfterName;
    } else {
      tag_.attrs.push_back({});
      if (c == '=') {  // an "=" before any name is part of the name
        tag_.attrs.back().name += c;
        ++i;
      }
      st_ = St::Name;
    }
  }

  void Name(char c, std::size_t& i) {
    if (IsSpace(c) || c == '/' || c == '>') {
      st_ = St::AfterName;
    } else if (c == '=') {
      ++i;
      st_ = St::BeforeValue;
    } else {
      tag_.attrs.back().name += Lower(c);
      ++i;
    }
  }

  bool AfterName(char c, std::size_t& i) {
    if (c == '>') return Close(i);
    if (IsSpace(c)) {
      ++i;
    } else if (c == '/') {
      ++i;
      st_ = St::SelfClosing;
    } else if (c == '=') {
      ++i;
      st_ = St::BeforeValue;
    } else {
      tag_.attrs.push_back({});
      st_ = St::Name;
    }
    return false;
  }

  bool BeforeValue(char c, std::size_t& i) {
    if (c == '>') return Close(i);
    if (IsSpace(c)) {
      ++i;
    } else if (c == '"' || c == '\'') {
      quote_ = c;
      value_start_ = ++i;
      st_ = St::Quoted;
    } else {
      value_start_ = i;
      st_ = St::Unquoted;
    }
    return false;
  }

  void Quoted(char c, std::size_t& i) {
    if (c == quote_) {
      tag_.attrs.back().raw_value = s_.substr(value_start_, i - value_start_);
      st_ = St::AfterQuoted;
    }
    ++i;
  }

  bool Unquoted(char c, std::size_t& i) {
    if (IsSpace(c) || c == '>') {
      tag_.attrs.back().raw_value = s_.substr(value_start_, i - value_start_);
      if (c == '>') return Close(i);
      st_ = St::BeforeName;
    }
    ++i;
    return false;
  }

  bool AfterQuoted(char c, std::size_t& i) {
    if (c == '>') return Close(i);
    if (IsSpace(c)) {
      ++i;
      st_ = St::BeforeName;
    } else if (c == '/') {
      ++i;
      st_ = St::SelfClosing;
    } else {
      st_ = St::BeforeName;
    }
    return false;
  }

  bool SelfClosing(char c, std::size_t& i) {
    if (c == '>') {
      tag_.self_closing = true;
      return Close(i);
    }
    st_ = St::BeforeName;
    return false;
  }

  std::string_view s_;
  Tag& tag_;
  St st_ = St::BeforeName;
  char quote_ = 0;
  std::size_t value_start_ = 0;
};

std::size_t ReadTag(std::string_view s, std::size_t i, Tag& tag) { return TagReader(s, tag).Read(i); }

void WriteTag(std::string& out, const Tag& tag) {
  out += '<';
  if (tag.end) out += '/';
  out += tag.name;
  if (!tag.end) {
    for (const auto& a : tag.attrs) {
      out += ' ';
      out += a.name;
      out += "=\"";
      Escape(out, Unescape(NormalizeNewlines(a.raw_value), true));
      out += '"';
    }
    if (tag.self_closing) out += '/';
  }
  out += '>';
}

// Elements whose content is not markup. For the raw-text ones it is written
// back exactly as it came (escaping it would break scripts and style sheets
// and grow with every save); title and textarea hold text with references.
bool IsRawText(std::string_view name) {
  return name == "script" || name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
         name == "noframes" || name == "noscript" || name == "plaintext";
}
bool IsRcdata(std::string_view name) { return name == "textarea" || name == "title"; }

// Where the content of a raw-text or RCDATA element ends: at "</name" followed
// by white space, "/" or ">", compared without regard to case; else the end.
std::size_t FindRawEnd(std::string_view s, std::size_t i, std::string_view name) {
  if (name == "plaintext") return s.size();
  for (std::size_t p = s.find("</", i); p != std::string_view::npos; p = s.find("</", p + 1)) {
    std::size_t k = p + 2;
    if (k + name.size() >= s.size()) break;
    bool same = true;
    for (std::size_t m = 0; m < name.size() && same; ++m) same = Lower(s[k + m]) == name[m];
    if (!same) continue;
    char after = s[k + name.size()];
    if (IsSpace(after) || after == '/' || after == '>') return p;
  }
  return s.size();
}

bool StartsWithNoCase(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (std::size_t m = 0; m < word.size(); ++m)
    if (Lower(s[i + m]) != word[m]) return false;
  return true;
}

// Reads the declaration after "<!" starting at s[i]: a comment, a doctype or
// a bogus comment. Writes it and gives the index after it.
std::size_t ReadMarkupDeclaration(std::string_view s, std::size_t i, std::string& out) {
  const std::size_t n = s.size();
  if (s.substr(i, 2) == "--") {
    std::size_t k = i + 2;
    if (k < n && s[k] == '>') {  // "<!-->"
      WriteComment(out, {});
      return k + 1;
    }
    if (s.substr(k, 2) == "->") {  // "<!--->"
      WriteComment(out, {});
      return k + 2;
    }
    for (std::size_t p = k; p < n; ++p) {
      if (s.substr(p, 3) == "-->") {
        WriteComment(out, s.substr(k, p - k));
        return p + 3;
      }
      if (s.substr(p, 4) == "--!>") {
        WriteComment(out, s.substr(k, p - k));
        return p + 4;
      }
    }
    // Unterminated: the comment runs to the end of the input.
    std::string_view data = s.substr(k);
    for (int dashes = 0; dashes < 2 && !data.empty() && data.back() == '-'; ++dashes) data.remove_suffix(1);
    WriteComment(out, data);
    return n;
  }
  if (StartsWithNoCase(s, i, "doctype")) {
    std::size_t k = i + 7;
    while (k < n && IsSpace(s[k])) ++k;
    std::size_t close = s.find('>', k);
    std::size_t end = close == std::string_view::npos ? n : close;
    out += "<!DOCTYPE ";
    Escape(out, Unescape(NormalizeNewlines(s.substr(k, end - k)), false));
    out += '>';
    return close == std::string_view::npos ? n : close + 1;
  }
  std::size_t close = s.find('>', i);
  std::size_t end = close == std::string_view::npos ? n : close;
  WriteComment(out, s.substr(i, end - i));
  return close == std::string_view::npos ? n : close + 1;
}

}  // namespace

std::string FormatHot(std::string_view s) {
  const std::size_t n = s.size();
  std::string out;
  out.reserve(n + n / 8);
  std::size_t i = 0;
  std::size_t text_start = 0;  // start of the pending text token
  std::string raw_tag;         // element whose content is read as text
  auto flush_text = [&](std::size_t end) {
    if (end > text_start) WriteText(out, s.substr(text_start, end - text_start));
  };

  while (i < n) {
    if (!raw_tag.empty()) {
      std::size_t end = FindRawEnd(s, i, raw_tag);
      if (IsRcdata(raw_tag))
        WriteText(out, s.substr(i, end - i));
      else
        out.append(s.substr(i, end - i));
      raw_tag.clear();
      i = text_start = end;
      continue;
    }
    if (s[i] != '<' || i + 1 >= n) {
      ++i;
      continue;
    }
    const char c = s[i + 1];
    if (IsAlpha(c) || (c == '/' && i + 2 < n && IsAlpha(s[i + 2]))) {
      Tag tag;
      tag.end = c == '/';
      std::size_t after = ReadTag(s, i + (tag.end ? 2 : 1), tag);
      // The input ends inside the tag: keep what was written, as text.
      if (after == std::string_view::npos) break;
      flush_text(i);
      if (!tag.end && !tag.self_closing && tag.name == "td") tag.attrs.push_back({"class", kCellClass});
      WriteTag(out, tag);
      if (!tag.end && (IsRawText(tag.name) || IsRcdata(tag.name))) raw_tag = tag.name;
      i = text_start = after;
    } else if (c == '/') {
      if (i + 2 >= n) break;  // "</" at the end is text
      flush_text(i);
      if (s[i + 2] == '>') {  // "</>" is dropped
        i = text_start = i + 3;
        continue;
      }
      // "</" and no name: a bogus comment up to the next ">".
      std::size_t close = s.find('>', i + 2);
      std::size_t end = close == std::string_view::npos ? n : close;
      WriteComment(out, s.substr(i + 2, end - (i + 2)));
      i = text_start = close == std::string_view::npos ? n : close + 1;
    } else if (c == '!') {
      flush_text(i);
      i = text_start = ReadMarkupDeclaration(s, i + 2, out);
    } else if (c == '?') {
      flush_text(i);
      std::size_t close = s.find('>', i + 1);
      std::size_t end = close == std::string_view::npos ? n : close;
      WriteComment(out, s.substr(i + 1, end - (i + 1)));
      i = text_start = close == std::string_view::npos ? n : close + 1;
    } else {
      ++i;
    }
  }
  flush_text(n);
  return out;
}

}  // namespace helper
