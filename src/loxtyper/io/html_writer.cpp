/*
 * Builds an HTML page by appending to one string, out_, while the stack open_ holds the tag names
 * that still need an end tag. Tags from open() and empty() pass through start_tag(), which checks
 * names and escapes attribute values; text() escapes content, and raw() appends its argument
 * unchanged. close() pops the innermost name, so calls must nest, and finish() unwinds what is
 * left and hands the string over. Wrong names or unbalanced calls throw std::logic_error, whereas
 * bad bytes in the text are replaced and never throw.
 */
#include "loxtyper/io/html_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <stdexcept>

namespace loxtyper::io {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence starting at text[i], or 0.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    // The cast matters where char is signed: a byte such as 0xE2 would otherwise be negative and
    // match none of the ranges below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return 1;
    // Lead bytes 0xC0 and 0xC1 could only encode values below 0x80, so starting at 0xC2 rules out
    // two-byte overlong forms and the later check needs no case for n == 2.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07u;
    } else {
        return 0;
    }
    // This bound has to come before the loop, which reads up to text[i + n - 1]; a sequence cut
    // off at the end of the text counts as invalid.
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC,
        // which is at least 0x800 and no surrogate, so the result is 3.
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

// Tag and attribute names come from the program; anything else is a fault of
// the program, not of its input.
void check_name(std::string_view name) {
    if (name.empty()) throw std::logic_error("empty HTML name");
    for (char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || (c >= 'A' && c <= 'Z');
        if (!ok) throw std::logic_error(fmt::format("not an HTML name: {}", name));
    }
}

}  // namespace

// Walks the text one UTF-8 sequence at a time, so i is at a sequence start or at a byte being
// rejected. The reserve is only a first guess, since a reference such as &quot; is longer than its
// character.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t n = utf8_length(text, i);
        if (n == 0) {
            out += kReplacement;
            // Only one byte is skipped, so valid text right after a bad byte survives: E2 82
            // followed by A gives two replacement characters and then A.
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '\t':
            case '\n': out.push_back(c); break;
            default:
                // A carriage return falls in this range as well, so CR LF comes out as U+FFFD
                // followed by the line feed.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += kReplacement;
                } else {
                    out.push_back(c);
                }
        }
        ++i;
    }
    return out;
}

std::string svg_number(double value) {
    if (!std::isfinite(value)) return "0";
    // Two decimals are always printed, so the point stops the loop that strips zeros before it
    // reaches the integer digits: 100 goes from "100.00" to "100." to "100", and 12.5 becomes
    // "12.5". A small negative such as -0.001 ends as "-0", hence the last test.
    std::string s = fmt::format("{:.2f}", value);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// Leaves the tag unterminated: open() adds ">" and empty() adds "/>". Values are always put in
// double quotes, which html_escape turns into references inside them.
void HtmlWriter::start_tag(std::string_view tag, HtmlAttrs attrs) {
    check_name(tag);
    out_ += '<';
    out_ += tag;
    for (const auto& [name, value] : attrs) {
        check_name(name);
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        out_ += html_escape(value);
        out_ += '"';
    }
}

HtmlWriter& HtmlWriter::open(std::string_view tag, HtmlAttrs attrs) {
    start_tag(tag, attrs);
    out_ += '>';
    // Stores its own copy of the name, because the tag view need not outlive this call while
    // close() needs the name later.
    open_.emplace_back(tag);
    return *this;
}

HtmlWriter& HtmlWriter::close() {
    if (open_.empty()) throw std::logic_error("HTML close without an open element");
    out_ += "</";
    out_ += open_.back();
    out_ += '>';
    open_.pop_back();
    return *this;
}

HtmlWriter& HtmlWriter::element(std::string_view tag, std::string_view content, HtmlAttrs attrs) {
    open(tag, attrs);
    text(content);
    return close();
}

HtmlWriter& HtmlWriter::empty(std::string_view tag, HtmlAttrs attrs) {
    // An HTML parser ignores "/>" on any other element and would take
    // everything after it as its content.
    static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",    "embed", "hr", "img",
                                                 "input", "link", "meta", "source", "track", "wbr"};
    // An svg element at any depth of the stack counts, so a shape inside a group is accepted; the
    // match is exact and case-sensitive.
    const bool in_svg = std::find(open_.begin(), open_.end(), "svg") != open_.end();
    if (!in_svg && std::find(std::begin(kVoid), std::end(kVoid), tag) == std::end(kVoid)) {
        throw std::logic_error(fmt::format("<{}> cannot be empty outside SVG", tag));
    }
    start_tag(tag, attrs);
    // "/>" closes an SVG element and is allowed on the HTML void elements, so
    // the page also reads as XML.
    out_ += "/>";
    return *this;
}

HtmlWriter& HtmlWriter::text(std::string_view content) {
    out_ += html_escape(content);
    return *this;
}

HtmlWriter& HtmlWriter::raw(std::string_view markup) {
    out_ += markup;
    return *this;
}

std::string HtmlWriter::finish() {
    while (!open_.empty()) close();
    std::string out = std::move(out_);
    // A moved-from string has an unspecified value; clearing it makes the writer start again from
    // an empty document.
    out_.clear();
    return out;
}

}  // namespace loxtyper::io
