#pragma once
// Normalisation of the editor's HTML when a question is stored: the fragment
// is rewritten token by token (no tree is built, so unbalanced tags stay as
// they are) and every table cell start tag gets the fixed class list
// "px-1 border border-gray-400".
#include <string>
#include <string_view>

namespace helper {

std::string FormatHot(std::string_view html);

}  // namespace helper
