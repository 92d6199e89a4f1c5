// What the contextual pass (escape.cpp) and the escapers (escapers.cpp) both
// read of HTML names.
#pragma once

#include <string>
#include <string_view>

namespace kovra::tmpl::detail {

// What an attribute's value holds, by the attribute's name: a script
// ("onclick"), a style sheet ("style"), a URL ("href", "src", any name with
// "src", "uri" or "url"), or plain text.
enum class AttrT : unsigned char { None, Script, Style, URL };
AttrT attrTypeOf(std::string name);

bool isJSIdentPart(char c);
// ASCII lower case.
std::string lower(std::string_view s);

}  // namespace kovra::tmpl::detail
