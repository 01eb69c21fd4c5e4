/*
 * Renders strings for the log, with quote_optional and quote_list both going through quote_text so
 * that escaping is done in one place.
 */
#include "loxtyper/base/quote.hpp"

namespace loxtyper {

std::string quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        // The text a"b becomes "a\"b".
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string quote_optional(const std::optional<std::string>& text) {
    // An empty string gives Some(""), which stays distinct from None.
    return text ? "Some(" + quote_text(*text) + ")" : std::string("None");
}

std::string quote_list(const std::vector<std::string>& items, std::string_view open, std::string_view close) {
    std::string out(open);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.append(", ");
        out.append(quote_text(items[i]));
    }
    out.append(close);
    return out;
}

}  // namespace loxtyper
