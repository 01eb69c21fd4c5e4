/*
 * Reads the G and P group files into allele lists, joins them by allele name into one table, and
 * builds a lookup from such a table. Lines go through GroupParser, whichever way the text arrives,
 * and the first bad line ends the parse. Three states are carried from file to lookup and must not
 * be merged: no value when a file does not list the allele, an empty text when it lists it without
 * a group, and otherwise the group's name.
 */
#include "loxtyper/reference/allele_groups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <variant>

#include "loxtyper/io/line_reader.hpp"

namespace loxtyper::reference {
namespace {

namespace fs = std::filesystem;

// The carriage return is stripped at the end only, which lets files with Windows line ends parse
// like others. The result is a view into the argument.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A name piece of a group line: letters, digits and colons only, so that a
// damaged line is reported instead of turning into an allele name.
bool plain_name(std::string_view s) {
    // A hyphen passes as well, so a locus already written with "HLA-" is accepted. An empty piece
    // fails, which is how a doubled slash in an allele list is caught.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '-';
    });
}

// The files write "A*"; hla.dat names the same locus "HLA-A".
std::string full_prefix(std::string_view locus_star) {
    // "A*" becomes "HLA-A*", which joined with "01:01" gives "HLA-A*01:01"; a name that has the
    // prefix is left as it is.
    return locus_star.starts_with("HLA-") ? std::string(locus_star) : "HLA-" + std::string(locus_star);
}

// Takes a file line by line and gathers its members and header values. A line that fails halfway
// has already added its earlier alleles, so a caller must stop at the first error and not use the
// result.
class GroupParser {
public:
    explicit GroupParser(std::string_view source) : source_(source) {}

    // "A*;01:01:01:01/01:01:01:02;01:01:01G" adds two members, HLA-A*01:01:01:01 and
    // HLA-A*01:01:01:02, each with the group HLA-A*01:01:01G.
    Status line(std::string_view raw) {
        // Counted before blank and header lines are passed over, so the number in an error matches
        // the file.
        ++number_;
        const std::string_view text = trim(raw);
        if (text.empty()) return {};
        if (text.front() == '#') {
            header(text.substr(1));
            return {};
        }
        const auto first = text.find(';');
        // Without a first semicolon this is npos too, so the test below covers none, one and more
        // than two in one go.
        const auto second = first == std::string_view::npos ? first : text.find(';', first + 1);
        if (second == std::string_view::npos || text.find(';', second + 1) != std::string_view::npos) {
            return fail("is not LOCUS*;ALLELE/ALLELE/...;GROUP");
        }
        const std::string_view locus = text.substr(0, first);
        const std::string_view alleles = text.substr(first + 1, second - first - 1);
        const std::string_view group = text.substr(second + 1);
        if (locus.size() < 2 || locus.back() != '*' || !plain_name(locus.substr(0, locus.size() - 1))) {
            return fail(fmt::format("names no locus (\"{}\")", locus));
        }
        if (!group.empty() && !plain_name(group)) return fail(fmt::format("names the group \"{}\"", group));
        const std::string prefix = full_prefix(locus);
        // An absent group stays empty; adding the prefix would turn it into a group named
        // "HLA-A*".
        const std::string group_name = group.empty() ? std::string() : prefix + std::string(group);
        std::size_t start = 0;
        // Runs at least once, so an empty allele list is refused by plain_name, as is the empty
        // piece after a trailing slash.
        for (;;) {
            const auto end = std::min(alleles.find('/', start), alleles.size());
            const std::string_view allele = alleles.substr(start, end - start);
            if (!plain_name(allele)) return fail(fmt::format("names the allele \"{}\"", allele));
            std::string name = prefix + std::string(allele);
            // The set spans the whole file, so an allele may not return on a later line either. It
            // stores a copy, which leaves `name` free to be moved below.
            if (!seen_.insert(name).second) return fail(fmt::format("names {} a second time", name));
            out_.members.push_back({std::move(name), group_name});
            if (end == alleles.size()) break;
            start = end + 1;
        }
        return {};
    }

    GroupFile finish() && { return std::move(out_); }

private:
    void header(std::string_view text) {
        // Split at the first colon, so the value may hold colons of its own. Header lines with no
        // colon, no value or another key are ignored, and a repeated key keeps its last value.
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = trim(text.substr(0, colon));
        const std::string_view value = trim(text.substr(colon + 1));
        if (value.empty()) return;
        if (key == "version") out_.version = std::string(value);
        if (key == "date") out_.date = std::string(value);
    }

    Status fail(std::string_view what) const {
        return make_error(fmt::format("{} line {} {}", source_, number_, what));
    }

    // A view, so the caller's string must outlive the parser.
    std::string_view source_;
    std::size_t number_ = 0;
    GroupFile out_;
    std::unordered_set<std::string> seen_;
};

}  // namespace

// A newline at the very end starts no further line. Text without any allele is accepted here,
// while read_group_file refuses it.
Result<GroupFile> parse_group_file(std::string_view text, std::string_view source) {
    GroupParser parser(source);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (auto s = parser.line(text.substr(start, end - start)); !s) return s.error();
        start = end + 1;
    }
    return std::move(parser).finish();
}

Result<GroupFile> read_group_file(const fs::path& path) {
    const std::string source = path.string();
    GroupParser parser(source);
    Status failed;
    auto read = io::for_each_line(path, [&](std::string_view line) {
        // After the first error the remaining lines are passed over, so that error is the one
        // reported.
        if (failed) failed = parser.line(line);
    });
    // Tested first: a read that broke off is reported ahead of any parse error.
    if (!read) return make_error(fmt::format("Could not read {}: {}", source, read.error().message));
    if (!failed) return failed.error();
    GroupFile file = std::move(parser).finish();
    if (file.members.empty()) return make_error(fmt::format("{} names no allele", source));
    return file;
}

bool has_group_files(const fs::path& dir) {
    std::error_code ec;
    // The error_code overloads make a missing or unreadable path count as false instead of
    // throwing.
    return fs::is_regular_file(dir / kGGroupFile, ec) && fs::is_regular_file(dir / kPGroupFile, ec);
}

Result<GroupFiles> read_group_files(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return make_error(fmt::format("{} is not a directory", dir.string()));
    auto g = read_group_file(dir / kGGroupFile);
    if (!g) return g.error();
    auto p = read_group_file(dir / kPGroupFile);
    if (!p) return p.error();
    // Groups of two releases side by side would pair names wrongly.
    if (g->version && p->version && *g->version != *p->version) {
        return make_error(fmt::format("{} is of {} but {} of {}", (dir / kGGroupFile).string(), *g->version,
                                      (dir / kPGroupFile).string(), *p->version));
    }
    // Worked out before the files are moved from in the next line. When just one file states its
    // version, that one stands for the pair.
    std::optional<std::string> release = g->version ? g->version : p->version;
    return GroupFiles{std::move(*g), std::move(*p), std::move(release)};
}

table::Table build_groups_table(const GroupFiles& files) {
    // Keyed by views into the members of `files`, and ordered, so rows come out sorted by allele
    // name whatever the order in the files. An allele found in one file only keeps no value for
    // the other.
    std::map<std::string_view, AlleleGroups> rows;
    for (const auto& m : files.g.members) rows[m.allele].g = m.group;
    for (const auto& m : files.p.members) rows[m.allele].p = m.group;
    table::TableBuilder<std::string, std::optional<std::string>, std::optional<std::string>> t(
        {"Allele", "G_group", "P_group"}, rows.size());
    for (auto& [allele, groups] : rows) t.add_row(std::string(allele), std::move(groups.g), std::move(groups.p));
    return std::move(t).finish();
}

std::optional<fs::path> groups_beside(const fs::path& hla_dat) {
    const fs::path dir = hla_dat.parent_path() / kGroupFolder;
    if (has_group_files(dir)) return dir;
    return std::nullopt;
}

// The releases are compared only when both are known; otherwise the groups are taken without that
// check.
Result<table::Table> read_groups_table(const fs::path& dir, const std::optional<std::string>& release) {
    auto files = read_group_files(dir);
    if (!files) return files.error();
    // Allele names move between releases: groups of another release would
    // put alleles in groups they are not in.
    if (files->release && release && *files->release != *release) {
        return make_error(
            fmt::format("The group files in {} are of {}, the hla.dat of {}", dir.string(), *files->release, *release));
    }
    return build_groups_table(*files);
}

// No value gives an empty text, an empty group gives the allele's own name, and a named group is
// returned as it is.
std::string reported_group(const std::optional<std::string>& group, std::string_view allele) {
    if (!group) return {};
    return group->empty() ? std::string(allele) : *group;
}

Result<GroupDB> GroupDB::from_table(const table::Table& groups) {
    const std::string_view names[] = {"Allele", "G_group", "P_group"};
    const table::Column* cols[3];
    for (int k = 0; k < 3; ++k) {
        cols[k] = groups.find(names[k]);
        // The type is checked here because the columns are read as strings below.
        if (!cols[k] || cols[k]->type() != table::ColumnType::Utf8) {
            return make_error(fmt::format("the groups table has no text column {}", names[k]));
        }
    }
    if (cols[0]->has_nulls()) return make_error("the groups table has an allele without a name");
    const auto& alleles = cols[0]->as<std::string>();
    const auto& g = cols[1]->as<std::string>();
    const auto& p = cols[2]->as<std::string>();
    GroupDB db;
    db.by_allele_.reserve(alleles.size());
    for (std::size_t i = 0; i < alleles.size(); ++i) {
        AlleleGroups entry;
        // A null must stay without a value: read as text it could pass for the empty group, and
        // reported_group would then return the allele's name.
        if (!cols[1]->is_null(i)) entry.g = g[i];
        if (!cols[2]->is_null(i)) entry.p = p[i];
        db.by_allele_.emplace(alleles[i], std::move(entry));
    }
    return db;
}

// The pointer refers into this GroupDB and must not outlive it; null means the table does not list
// the allele.
const AlleleGroups* GroupDB::find(std::string_view allele) const {
    const auto it = by_allele_.find(allele);
    return it == by_allele_.end() ? nullptr : &it->second;
}

}  // namespace loxtyper::reference
