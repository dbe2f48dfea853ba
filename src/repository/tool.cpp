/*
 * Reads tool records and runs their SQL scripts with named arguments, giving each result row as a
 * JSON object. CompileScript walks the script once, turning placeholders into numbered parameters
 * and copying literals, quoted identifiers and comments whole, so that argument values reach the
 * database as parameters and not as SQL text. Run compiles first, lines the arguments up with the
 * collected names, then executes the statement in a read-only transaction with a time limit. Value
 * turns each column's text into JSON by its type.
 */
#include "repository/tool.hpp"

#include <cctype>

#include "component/row.hpp"
#include "util/cipher.hpp"

namespace repository {
namespace {

// The cast matters for bytes above 127, such as UTF-8 text: isalnum is undefined for a negative
// char.
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The placeholder starting at `i` ("{{.name}}", blanks allowed inside the
// braces): its name and the index after it. No "{{" at i gives an empty name
// and i; another action there is an error.
domain::Result<std::pair<std::string, std::size_t>> Placeholder(std::string_view s, std::size_t i) {
  if (s.substr(i, 2) != "{{") return std::pair<std::string, std::size_t>{"", i};
  auto close = s.find("}}", i + 2);
  if (close == std::string_view::npos) return domain::Error::New("template: unclosed action in script");
  std::string_view inner = s.substr(i + 2, close - i - 2);
  while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
  // At least one character must follow the dot, so "{{.}}" is refused. For "{{ .name }}" at 0 the
  // closing braces are found at 9, the trimmed inner text is ".name", and the result is "name"
  // with index 11.
  bool ok = inner.size() > 1 && inner[0] == '.';
  for (std::size_t k = 1; ok && k < inner.size(); ++k) ok = IdentChar(inner[k]);
  if (!ok) return domain::Error::New("template: unsupported action {{" + std::string(inner) + "}} in script");
  return std::pair<std::string, std::size_t>{std::string(inner.substr(1)), close + 2};
}

// PostgreSQL does not look for parameters inside quoted text or comments, so a "$1" put there
// would stay plain text; such a script is refused instead.
domain::Error Inside(std::string_view what) {
  return domain::Error::New("a placeholder inside a " + std::string(what) + " cannot be bound");
}

// The index just after a quoted run that starts at i (quote character q;
// `backslash`: backslash escapes, as in E'...'); a placeholder inside is refused.
domain::Result<std::size_t> SkipQuoted(std::string_view s, std::size_t i, char q, bool backslash) {
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    // Steps over the escaped character as well, so that \' does not end the literal.
    if (backslash && s[j] == '\\') {
      ++j;
      continue;
    }
    if (s.substr(j, 2) == "{{") return Inside(q == '"' ? "quoted identifier" : "longer literal");
    if (s[j] == q) {
      // A doubled quote stands for one quote character and the run goes on: 'a''b' is a single
      // literal.
      if (j + 1 < s.size() && s[j + 1] == q) {
        ++j;
        continue;
      }
      return j + 1;
    }
  }
  return domain::Error::New("unterminated quoted text in script");
}

// The index after a comment or dollar-quoted text starting at i, or i when none starts there.
domain::Result<std::size_t> SkipOpaque(std::string_view s, std::size_t i) {
  // Needs i below s.size(), as rest[0] is read further down; both callers loop within that bound.
  std::string_view rest = s.substr(i);
  std::size_t end = std::string_view::npos;
  std::string_view what;
  if (rest.substr(0, 2) == "--") {
    // The newline stays outside the comment and is copied by the caller, so the text after it is
    // not drawn into the comment.
    end = s.find('\n', i);
    if (end == std::string_view::npos) end = s.size();
    what = "comment";
  } else if (rest.substr(0, 2) == "/*") {
    end = s.find("*/", i + 2);
    if (end == std::string_view::npos) return domain::Error::New("unterminated comment in script");
    end += 2;
    what = "comment";
  } else if (rest[0] == '$' && (i == 0 || !IdentChar(s[i - 1]))) {
    // A "$1" written in the script would clash with the numbers Bind gives out.
    if (rest.size() > 1 && std::isdigit(static_cast<unsigned char>(rest[1])))
      return domain::Error::New("a script must not hold positional parameters");
    std::size_t k = 1;
    while (k < rest.size() && IdentChar(rest[k])) ++k;
    // Without a second "$" this is no dollar quote, and the character is left for the caller to
    // handle. "$$" gives a tag of two characters, "$fn$" one of four, and the same tag must close
    // the text.
    if (k >= rest.size() || rest[k] != '$') return i;
    std::string_view tag = rest.substr(0, k + 1);
    auto close = s.find(tag, i + tag.size());
    if (close == std::string_view::npos) return domain::Error::New("unterminated dollar-quoted text in script");
    end = close + tag.size();
    what = "longer literal";
  } else {
    return i;
  }
  if (s.substr(i, end - i).find("{{") != std::string_view::npos) return Inside(what);
  return end;
}

// The name is added before the count is taken, so numbers start at $1 and names[0] belongs to $1.
// A repeated name gets a new number: a, b, a become $1, $2, $3 with three entries, which is the
// order Run fills its parameters in.
void Bind(CompiledScript& out, const std::string& name) {
  out.names.push_back(name);
  out.sql += "$" + std::to_string(out.names.size());
}

// A single-quoted literal at i: one that is a whole placeholder ('{{.name}}')
// is bound as a parameter, any other is copied. Gives the index after it.
domain::Result<std::size_t> SingleQuoted(std::string_view s, std::size_t i, CompiledScript& out) {
  // The E is a prefix just when it stands alone. In LIKE'x' it ends a word, so that literal
  // follows the ordinary rules.
  bool escape = i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && (i < 2 || !IdentChar(s[i - 2]));
  if (!escape) {
    auto ph = Placeholder(s, i + 1);
    if (!ph.ok()) return ph.err;
    std::size_t after = ph.value.second;
    // The quotes go away with the placeholder: name = '{{.name}}' becomes name = $1. A second
    // quote right after the closing one would mean the literal continues, so that case is not
    // bound. Mixed text such as '%{{.name}}%' falls through to SkipQuoted and is refused there.
    if (!ph.value.first.empty() && after < s.size() && s[after] == '\'' &&
        !(after + 1 < s.size() && s[after + 1] == '\'')) {
      Bind(out, ph.value.first);
      return after + 1;
    }
  }
  auto end = SkipQuoted(s, i, '\'', escape);
  if (!end.ok()) return end.err;
  out.sql.append(s.substr(i, end.value - i));
  return end.value;
}

// After the statement's ";" only blanks, comments and further ";" may follow.
domain::Error OnlyTrailing(std::string_view s, std::size_t i) {
  for (std::size_t j = i + 1; j < s.size();) {
    if (std::isspace(static_cast<unsigned char>(s[j])) || s[j] == ';') {
      ++j;
      continue;
    }
    auto skip = SkipOpaque(s, j);
    if (!skip.ok()) return skip.err;
    // An unmoved index means ordinary text, thus a second statement. Dollar-quoted text is skipped
    // by SkipOpaque too, but it is content and not a comment, hence the extra test.
    if (skip.value == j || s[j] == '$') return domain::Error::New("a script must hold one statement only");
    j = skip.value;
  }
  return {};
}

}  // namespace

// Quoted text and comments are consumed before the ";" test, so a semicolon inside them does not
// end the statement. An error at any point discards what was compiled so far.
domain::Result<CompiledScript> CompileScript(std::string_view s) {
  CompiledScript out;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    // A single brace gives an empty name and falls through to be copied as it is.
    if (c == '{') {
      auto ph = Placeholder(s, i);
      if (!ph.ok()) return ph.err;
      if (!ph.value.first.empty()) {
        Bind(out, ph.value.first);
        i = ph.value.second;
        continue;
      }
    }
    if (c == '\'') {
      auto end = SingleQuoted(s, i, out);
      if (!end.ok()) return end.err;
      i = end.value;
      continue;
    }
    if (c == '"') {
      auto end = SkipQuoted(s, i, '"', false);
      if (!end.ok()) return end.err;
      out.sql.append(s.substr(i, end.value - i));
      i = end.value;
      continue;
    }
    auto opaque = SkipOpaque(s, i);
    if (!opaque.ok()) return opaque.err;
    if (opaque.value != i) {
      out.sql.append(s.substr(i, opaque.value - i));
      i = opaque.value;
      continue;
    }
    if (c == ';') {
      // The closing ";" and what follows it are checked but not copied.
      if (auto err = OnlyTrailing(s, i)) return err;
      break;
    }
    out.sql += c;
    ++i;
  }
  return out;
}

namespace {

// PostgreSQL type OIDs read into JSON values of their own kind.
util::SortedJson Value(std::string_view v, unsigned type) {
  switch (type) {
    case 16:  // bool
      // The values arrive in PostgreSQL's text form, where true is "t".
      return v == "t";
    case 20:
    case 21:
    case 23:
    case 26:  // integers, oid
      try {
        // A number outside the range of long long throws and is kept as its text.
        return std::stoll(std::string(v));
      } catch (...) {
        return std::string(v);
      }
    case 700:
    case 701:
    case 1700: {  // float4, float8, numeric
      auto j = util::ParseSortedJson(v);
      // A numeric NaN is no JSON number and stays a string.
      if (j.is_number()) return j;
      return std::string(v);
    }
    case 114:
    case 3802: {  // json, jsonb
      auto j = util::ParseSortedJson(v);
      if (!j.is_discarded()) return j;
      return std::string(v);
    }
    case 1082:  // date: midnight UTC
      return std::string(v) + "T00:00:00Z";
    case 1114: {  // timestamp without zone: read as UTC
      std::string t(v);
      // "2024-01-02 03:04:05" becomes "2024-01-02T03:04:05Z". The length test guards short values
      // such as "infinity".
      if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
      return t + "Z";
    }
    case 1184: {  // timestamptz, in the session's zone
      if (auto t = util::ParseRFC3339(v)) return util::FormatRFC3339(*t);
      return std::string(v);
    }
    default:
      return std::string(v);
  }
}

class toolRepository final : public ToolRepository {
 public:
  toolRepository(std::shared_ptr<db::Pool> pool, const config::Config& cfg)
      : pool_(std::move(pool)), cipher_(util::FieldCipher::FromConfig(cfg)) {}

  domain::Result<std::vector<domain::Tool>> FindByLocation(const domain::Context& ctx,
                                                           const std::string& location) override {
    auto rows = pool_->Query(
        ctx, "SELECT " + db::ColumnList<domain::Tool>() + " FROM tools WHERE location = $1 ORDER BY id ASC",
        db::P(location));
    if (!rows.ok()) return rows.err;
    auto tools = db::ScanAll<domain::Tool>(rows.value);
    for (auto& t : tools) Decipher(t);
    return tools;
  }

  domain::Result<domain::Tool> FindByName(const domain::Context& ctx, const std::string& name) override {
    auto rows = pool_->Query(
        ctx, "SELECT " + db::ColumnList<domain::Tool>() + " FROM tools WHERE name = $1 ORDER BY id ASC LIMIT 1",
        db::P(name));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Tool{};
    auto t = db::Scan<domain::Tool>(rows.value, 0);
    Decipher(t);
    return t;
  }

  domain::Result<std::vector<util::SortedJson>> Run(const domain::Context& ctx,
                                                    const std::map<std::string, std::string>& args,
                                                    const std::string& script) override {
    // Compiled before a transaction is begun, so a malformed script takes no connection.
    auto compiled = CompileScript(script);
    if (!compiled.ok()) return compiled.err;
    db::Params params;
    for (const auto& n : compiled.value.names) {
      auto it = args.find(n);
      // A missing argument is bound as this text, not as NULL and not as an error; arguments the
      // script does not name are ignored.
      params.emplace_back(it == args.end() ? std::string("<no value>") : it->second);
    }
    auto tx = pool_->Begin(ctx);
    if (!tx.ok()) return tx.err;
    // The model chooses the arguments: the script may read, never write, and
    // may not hold a connection for long.
    if (auto r = tx.value.Exec("SET TRANSACTION READ ONLY"); !r.ok()) return r.err;
    // The value is in milliseconds, so five seconds. LOCAL ends the setting with the transaction,
    // which keeps it from following the connection to its next user. Both settings must come
    // before the script to cover it.
    if (auto r = tx.value.Exec("SET LOCAL statement_timeout = 5000"); !r.ok()) return r.err;
    auto rows = tx.value.Query(compiled.value.sql, params);
    if (!rows.ok()) return rows.err;
    const auto& r = rows.value;
    std::vector<util::SortedJson> out;
    out.reserve(static_cast<std::size_t>(r.Size()));
    for (int i = 0; i < r.Size(); ++i) {
      util::SortedJson row = util::SortedJson::object();
      for (int c = 0; c < r.Columns(); ++c) {
        std::string key(r.ColumnName(c));
        // NULL is tested before the value is read, which keeps it apart from an empty text. Two
        // columns of the same name share one key and the later one wins, so a script should give
        // them aliases.
        row[key] = r.IsNull(i, c) ? util::SortedJson(nullptr) : Value(r.Get(i, c), r.ColumnType(c));
      }
      out.push_back(std::move(row));
    }
    return out;
  }

 private:
  void Decipher(domain::Tool& t) const {
    t.parameters = cipher_.DecryptDB(t.parameters).value;
    // These three may be absent, and an absent one stays absent; parameters is a plain string and
    // is handled directly.
    for (auto* f : {&t.description, &t.required, &t.script})
      if (*f) **f = cipher_.DecryptDB(**f).value;
  }

  std::shared_ptr<db::Pool> pool_;
  util::FieldCipher cipher_;
};

}  // namespace

// The configuration is read during construction to build the cipher and is not kept, so later
// changes to it do not reach this repository.
std::shared_ptr<ToolRepository> NewToolRepository(std::shared_ptr<db::Pool> pool, const config::Config& cfg) {
  return std::make_shared<toolRepository>(std::move(pool), cfg);
}

}  // namespace repository
