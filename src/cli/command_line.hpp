#pragma once
// The parser plumbing every subcommand shares: plain decimal integers checked
// against their field's range, fractions, report texts, comma-separated
// lists, options that work but stay out of help, and the frame that binds a
// subcommand's options into its settings record. The commands themselves are
// defined in main.cpp.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace loxtyper::cli {

// "loxtyper {version}" and the carried release, for --version.
std::string version_text();

// The parser's integer conversion accepts "-1" for unsigned types (it wraps)
// and reads a leading 0 as octal; numbers on this command line are plain
// decimal, checked against the range of the field they fill.
template <class T>
CLI::Validator decimal_in_range() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            const std::size_t sign = (std::is_signed_v<T> && !s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
            if (s.size() == sign ||
                !std::all_of(s.begin() + sign, s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
                return s + " is not a " + (std::is_signed_v<T> ? "" : "non-negative ") + "decimal integer";
            const std::size_t first = s.find_first_not_of('0', sign);
            s.erase(sign, std::min(first, s.size() - 1) - sign);
            T value{};
            const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
            auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
            if (ec != std::errc() || end != s.data() + s.size())
                return s + " is out of range (" + std::to_string(std::numeric_limits<T>::min()) + " to " +
                       std::to_string(std::numeric_limits<T>::max()) + ")";
            return {};
        },
        "", "decimal");
}

// Fractions (a frequency, a probability): a finite number from 0 to 1. The
// parser itself takes "nan", "inf" and any sign, which would silently turn
// the filter they set off or make it drop every call.
CLI::Validator fraction();

// Options in this group work but are left out of help. (The parser's own way
// of hiding, an empty group, also drops the option's name from its errors.)
inline const std::string kHidden = "Hidden";
class HidingFormatter : public CLI::Formatter {
public:
    std::string make_group(std::string group, bool is_positional, std::vector<const CLI::Option*> opts) const override;
};

// A name that ends up in report fields and JSON: text without control characters.
CLI::Validator report_text(const std::string& what);

// -V/--version, and help that ends with the exit statuses: every command has both.
void add_version(CLI::App& app);

template <class T>
CLI::Option* add_integer(CLI::App& app, const std::string& flags, T& value, const std::string& help,
                         const std::string& name) {
    return app.add_option(flags, value, help)->type_name(name)->capture_default_str()->transform(decimal_in_range<T>());
}

// Comma-separated lists, repeatable. The parser's own splitting has a trap:
// a value without any item (",") leaves the option wanting one, and it then
// swallows the next word even when that is an option ("-q , -t X" read -t as
// a query). So each word is taken whole and split once parsing is done, and a
// word without an item, or one that looks like an option, is a usage error.
std::vector<std::string> split_list(const std::vector<std::string>& words);
CLI::Option* add_list(CLI::App& app, const std::string& flags, std::vector<std::string>& items, const std::string& help,
                      const std::string& name);

// The -v count as a verbosity, 255 at most.
std::uint8_t saturate(int count);

// One entry per subcommand, in the order help lists them.
struct Command {
    CLI::App* app;
    std::function<int()> run;
};

// What every subcommand has: its parser with the version flag, its settings
// record (options write straight into it), and the steps that complete a copy
// of the record once parsing is done: texts that become paths, lists to
// split, the -v count that becomes a level.
template <class Settings>
class CommandFrame {
public:
    CommandFrame(CLI::App& top, const std::string& name, const std::string& description)
        : app(top.add_subcommand(name, description)) {
        add_version(*app);
    }

    CLI::App* const app;
    Settings& settings() { return state_->settings; }

    CLI::Option* add_path(const std::string& flags, std::filesystem::path Settings::*field, const std::string& help) {
        auto text = std::make_shared<std::string>();
        then([=](Settings& s) { s.*field = *text; });
        return app->add_option(flags, *text, help);
    }
    // The field is set only when the option is given.
    CLI::Option* add_path(const std::string& flags, std::optional<std::filesystem::path> Settings::*field,
                          const std::string& help) {
        return add_optional_path(
            flags, help, [field](Settings & s) -> auto& { return s.*field; });
    }
    CLI::Option* add_list(const std::string& flags, std::vector<std::string> Settings::*field, const std::string& help,
                          const std::string& name) {
        then([=](Settings& s) { s.*field = split_list(s.*field); });
        return cli::add_list(*app, flags, settings().*field, help, name);
    }
    void add_verbosity(const std::string& help, const std::string& group = "") {
        auto* v = app->add_flag("-v,--verbose", state_->count, "Enable verbose output");
        auto* l = app->add_option("--log-level", settings().common.log_level, help)
                      ->type_name("LOG_LEVEL")
                      ->capture_default_str();
        if (!group.empty()) {
            v->group(group);
            l->group(group);
        }
    }
    // -j and --db of the commands that type or align.
    CLI::Option* add_threads() {
        return add_integer(*app, "-j,--threads", settings().common.threads, "Analysis threads", "THREADS");
    }
    CLI::Option* add_db() {
        return add_optional_path(
                   "--db", "Reference tables written by make-dbs into DIR [default: the carried tables]",
                   [](Settings & s) -> auto& { return s.common.db; })
            ->type_name("DIR");
    }
    void then(std::function<void(Settings&)> step) { state_->steps.push_back(std::move(step)); }

    Command finish(std::function<int(Settings)> driver) {
        return {app, [state = state_, driver = std::move(driver)] {
                    Settings settings = state->settings;
                    for (const auto& step : state->steps) step(settings);
                    settings.common.verbosity = saturate(state->count);
                    return driver(std::move(settings));
                }};
    }

private:
    template <class Field>
    CLI::Option* add_optional_path(const std::string& flags, const std::string& help, Field field) {
        auto text = std::make_shared<std::string>();
        CLI::Option* option = app->add_option(flags, *text, help);
        then([=](Settings& s) {
            if (option->count() > 0) field(s) = *text;
        });
        return option;
    }

    struct State {
        Settings settings;
        int count = 0;
        std::vector<std::function<void(Settings&)>> steps;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace loxtyper::cli
