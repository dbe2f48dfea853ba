#pragma once
// Error values shared by every layer. A shared error value (ErrorKind) is one
// object with a fixed text, compared by identity; a plain error carries only
// its text. An Error that is empty means success.
#include <string>
#include <utility>

namespace domain {

struct ErrorKind {
  const char* text;
};

class Error {
 public:
  Error() = default;
  Error(const ErrorKind& kind) : kind_(&kind), text_(kind.text), set_(true) {}  // NOLINT: implicit on purpose

  static Error New(std::string text) {
    Error e;
    e.text_ = std::move(text);
    e.set_ = true;
    return e;
  }
  // Adds context in front of the text; the wrapped kind still matches.
  Error Wrap(const std::string& prefix) const {
    Error e = *this;
    e.text_ = prefix + text_;
    return e;
  }

  explicit operator bool() const { return set_; }
  bool Is(const ErrorKind& kind) const { return kind_ == &kind; }
  const std::string& Text() const { return text_; }

 private:
  const ErrorKind* kind_ = nullptr;
  std::string text_;
  bool set_ = false;
};

// A value or an error, the way services and repositories answer.
template <class T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}          // NOLINT: implicit on purpose
  Result(Error e) : err(std::move(e)) {}        // NOLINT
  Result(const ErrorKind& k) : err(k) {}        // NOLINT
  bool ok() const { return !err; }
};

}  // namespace domain
