#pragma once
// Text and lists rendered the way settings and candidate lists are logged:
// double quotes, with '"' and '\' escaped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loxtyper {

std::string quote_text(std::string_view text);
// Some("text") quoted, or None.
std::string quote_optional(const std::optional<std::string>& text);
// Each item quoted, ", " between them, inside `open` and `close`.
std::string quote_list(const std::vector<std::string>& items, std::string_view open = "[",
                       std::string_view close = "]");

}  // namespace loxtyper
