/*
 * Gives the subcommands their shared option checks, list handling, and version and help text. A
 * validator here accepts a word by returning an empty string and refuses it by returning the
 * message to show. Lists take two passes: add_list checks each word during parsing, and split_list
 * cuts the stored words afterwards.
 */
#include "cli/command_line.hpp"

#include <cmath>

#include "loxtyper/base/version.hpp"
#include "loxtyper/carried/embedded.hpp"

namespace loxtyper::cli {

namespace {

const std::string kStatusFooter =
    "Exit status: 0 the run did its job (records that could not be typed are logged), 1 the run ended on an "
    "error it logged, 2 a usage error.";

}  // namespace

std::string version_text() {
    return "loxtyper " + std::string(loxtyper::kProgramVersion) + "\n" + std::string(loxtyper::carried::release());
}

CLI::Validator fraction() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            double value = 0;
            const char* end = s.data() + s.size();
            auto [stop, ec] = std::from_chars(s.data(), end, value);
            // from_chars stops at the first character it cannot use, so "0.5x" is caught by stop
            // != end. It also parses "nan" and "inf", hence isfinite.
            if (ec != std::errc() || stop != end || !std::isfinite(value)) return s + " is not a number";
            if (value < 0.0 || value > 1.0) return s + " is out of range (0 to 1)";
            return {};
        },
        "", "fraction");
}

std::string HidingFormatter::make_group(std::string group, bool is_positional,
                                        std::vector<const CLI::Option*> opts) const {
    if (group == kHidden) return {};
    return CLI::Formatter::make_group(std::move(group), is_positional, std::move(opts));
}

CLI::Validator report_text(const std::string& what) {
    return CLI::Validator(
        [what](const std::string& text) -> std::string {
            if (text.empty()) return "the " + what + " is empty";
            // With a signed char, UTF-8 bytes from 0x80 up would be negative and count as control
            // characters.
            for (unsigned char ch : text)
                if (ch < 0x20 || ch == 0x7F) return "the " + what + " holds a control character";
            return {};
        },
        "", what);
}

void add_version(CLI::App& app) {
    app.set_version_flag("-V,--version", version_text(), "Print version");
    app.footer(kStatusFooter);
}

std::vector<std::string> split_list(const std::vector<std::string>& words) {
    std::vector<std::string> items;
    for (const std::string& word : words) {
        std::size_t start = 0;
        // Empty items are skipped: "A,,B" pushes A (0 to 1), nothing at 2, then B (3 to 4), and
        // start = 5 ends the loop. Capping end at the word's size keeps npos + 1 from wrapping
        // start to 0.
        while (start <= word.size()) {
            const std::size_t end = std::min(word.find(',', start), word.size());
            if (end > start) items.push_back(word.substr(start, end - start));
            start = end + 1;
        }
    }
    return items;
}

CLI::Option* add_list(CLI::App& app, const std::string& flags, std::vector<std::string>& items, const std::string& help,
                      const std::string& name) {
    return app.add_option(flags, items, help)
        ->type_name(name)
        ->check(CLI::Validator(
            [](std::string& word) -> std::string {
                if (split_list({word}).empty()) return "a comma-separated list needs at least one item";
                // An empty word was refused just above, so word[0] is a real character.
                if (word[0] == '-')
                    return "a list item cannot begin with '-' (is a value missing before " + word + "?)";
                return {};
            },
            "", "list"));
}

// Clamping comes before the cast, which would turn 256 into 0, the same as no -v.
std::uint8_t saturate(int count) { return static_cast<std::uint8_t>(std::clamp(count, 0, 255)); }

}  // namespace loxtyper::cli
