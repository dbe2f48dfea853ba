#pragma once
// HTML character references ("&eacute;", "&#233;", "&#xE9;") decoded as the
// HTML standard's tokenizer decodes them, with its full table of names.
#include <string>
#include <string_view>

namespace util {

// The text with every character reference decoded; text that is no
// reference stays as written. In an attribute value (`attribute`) a legacy
// name without ";" is decoded only when neither "=" nor a letter or digit
// follows it, so query strings ("?a=1&copy=2") keep their meaning.
std::string UnescapeHtml(std::string_view text, bool attribute = false);

}  // namespace util
