/*
 * Checks that text from input reaches an HTML page as text only, and that the writer keeps its
 * elements properly nested. Escaping is first tried alone on a table of strings; then a whole page
 * is written and parsed again, and what the parser finds is compared with the source string. The
 * writer's calls chain and add to one page, on which finish closes what is still open.
 */
#include "loxtyper/io/html_writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "support/html_page.hpp"

namespace loxtyper::io {
namespace {

using test::HtmlPage;

TEST(HtmlEscape, TextFromInputCannotBecomeMarkup) {
    struct Case {
        std::string in, out;
    };
    // Each bad byte becomes its own U+FFFD (EF BF BD), so two bad bytes give two marks. Control
    // characters are replaced in the same way, except tab and newline, which pass unchanged.
    const Case cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {R"(a"b'c&d)", "a&quot;b&#39;c&amp;d"},
        {"Müller_Ω_名前", "Müller_Ω_名前"},              // valid UTF-8 kept
        {"bad\xff\xfe", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},  // invalid bytes replaced
        {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},  // a sequence cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong '/'
        {"nul\x01\x7f", "nul\xEF\xBF\xBD\xEF\xBF\xBD"},  // control characters
        {"tab\tline\n", "tab\tline\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

TEST(HtmlWriter, NamesFromInputReadBackUnchangedInTextAndAttributes) {
    // Holds both kinds of quote, angle brackets and the start of an attribute, so it would break
    // out of a text or of an attribute value if either were left unescaped.
    const std::string hostile = "<script>alert(\"x\")</script>' onload='Ω";
    HtmlWriter w;
    w.raw("<!DOCTYPE html>");
    w.open("html").open("body");
    w.element("h1", hostile, {{"title", hostile}, {"id", "s"}});
    w.open("svg", {{"viewBox", "0 0 10 10"}}).empty("circle", {{"cx", svg_number(1.005)}, {"r", "2"}});
    // This close ends the svg, since element closes itself and empty opens nothing. body and html
    // are left for finish.
    w.element("title", hostile).close();
    const std::string page = w.finish();

    EXPECT_EQ(page.find("<script"), std::string::npos);
    const HtmlPage parsed(page);
    ASSERT_TRUE(parsed.ok()) << parsed.error() << "\n" << page;
    const auto h1 = parsed.elements("h1");
    ASSERT_EQ(h1.size(), 1u);
    EXPECT_EQ(HtmlPage::text(h1[0]), hostile);
    EXPECT_EQ(HtmlPage::attr(h1[0], "title"), hostile);
    EXPECT_EQ(parsed.elements("script").size(), 0u);
    EXPECT_EQ(parsed.elements("circle").size(), 1u);
    EXPECT_EQ(HtmlPage::text(parsed.elements("title")[0]), hostile);
}

TEST(HtmlWriter, ClosesInOrderAndRefusesProgramFaults) {
    HtmlWriter w;
    w.open("div").open("p").text("x");
    EXPECT_EQ(w.depth(), 2u);
    EXPECT_EQ(w.finish(), "<div><p>x</p></div>");
    // finish has already closed everything, so there is no element left to close.
    EXPECT_THROW(w.close(), std::logic_error);
    EXPECT_THROW(w.open("a b"), std::logic_error);
    // Tag and attribute names are refused, not escaped: a quote in a name has no escaped form that
    // would keep it one name.
    EXPECT_THROW(w.empty("rect", {{"x\"", "1"}}), std::logic_error);
    // "<span/>" would not end the span in HTML.
    EXPECT_THROW(w.empty("span"), std::logic_error);
}

TEST(SvgNumber, ShortAndPlain) {
    EXPECT_EQ(svg_number(12.0), "12");
    EXPECT_EQ(svg_number(1.236), "1.24");
    // Rounding to two decimals would leave a negative zero here; it must print without the sign.
    // Large values print without an exponent, and NaN becomes 0 so that an attribute still holds a
    // number.
    EXPECT_EQ(svg_number(-0.001), "0");
    EXPECT_EQ(svg_number(1e12), "1000000000000");
    EXPECT_EQ(svg_number(std::numeric_limits<double>::quiet_NaN()), "0");
}

}  // namespace
}  // namespace loxtyper::io
