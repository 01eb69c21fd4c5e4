#pragma once
// A small writer of HTML and inline SVG. Every text and attribute value is
// escaped on the way in, so names that come from input (sample, record,
// contig and read names) can never open a tag, end an attribute or run a
// script; element and attribute names are the program's own constants.
// Elements are closed in the order they were opened, so the document is
// well formed by construction.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loxtyper::io {

// `text` made safe for element content and quoted attribute values: & < > "
// and ' become character references; bytes that are not valid UTF-8, and
// control characters other than tab and line feed, become U+FFFD.
std::string html_escape(std::string_view text);

// A number for SVG coordinates: at most two decimals, no trailing zeros,
// never "-0" or an exponent.
std::string svg_number(double value);

// One attribute: name (a constant of the program) and value (escaped when
// written).
using HtmlAttr = std::pair<std::string_view, std::string>;
using HtmlAttrs = std::initializer_list<HtmlAttr>;

class HtmlWriter {
public:
    // Opens an element; close() ends the innermost one.
    HtmlWriter& open(std::string_view tag, HtmlAttrs attrs = {});
    HtmlWriter& close();
    // An element holding only `text`.
    HtmlWriter& element(std::string_view tag, std::string_view text, HtmlAttrs attrs = {});
    // An element without content: a void HTML element (<meta/>) or an
    // element inside <svg> (<rect/>); anything else is a fault of the program
    // (std::logic_error), since HTML would not end it there.
    HtmlWriter& empty(std::string_view tag, HtmlAttrs attrs = {});
    HtmlWriter& text(std::string_view text);
    // Markup the program wrote itself (the style sheet); never input.
    HtmlWriter& raw(std::string_view markup);

    std::size_t depth() const { return open_.size(); }
    // The document, every open element closed. The writer is left empty.
    std::string finish();

private:
    void start_tag(std::string_view tag, HtmlAttrs attrs);
    std::string out_;
    std::vector<std::string> open_;
};

}  // namespace loxtyper::io
