#pragma once
// The G and P groups IPD-IMGT/HLA publishes with every release
// (wmda/hla_nom_g.txt: alleles with the same exons 2-3 of class I or exon 2
// of class II; wmda/hla_nom_p.txt: alleles with the same protein), the
// groups table make-dbs writes from them and the look-up by allele name.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/base/table.hpp"

namespace loxtyper::reference {

inline constexpr std::string_view kGroupsFile = "groups.parquet";
inline constexpr std::string_view kGGroupFile = "hla_nom_g.txt";
inline constexpr std::string_view kPGroupFile = "hla_nom_p.txt";
// Where a release folder keeps the group files, beside hla.dat.
inline constexpr std::string_view kGroupFolder = "wmda";

// One allele line member: its full name as hla.dat spells it
// ("HLA-A*01:01:01:02N") and the full name of its group ("HLA-A*01:01:01G"),
// empty when the file lists the allele in no group.
struct GroupMember {
    std::string allele;
    std::string group;
};

// A group file as its header and lines describe it. Header lines begin with
// '#' and read "# key: value" (file, date, version, origin, ...); every other
// non-empty line is "LOCUS*;allele/allele/...;GROUP", the alleles named
// without "HLA-" and with their expression suffixes, GROUP empty for an
// allele that shares its sequence with no other.
struct GroupFile {
    std::optional<std::string> version;  // "# version:", e.g. "IPD-IMGT/HLA 3.31.0"
    std::optional<std::string> date;     // "# date:"
    std::vector<GroupMember> members;    // in file order
};

// The lines of a group file; `source` names it in errors, which also give
// the line number.
Result<GroupFile> parse_group_file(std::string_view text, std::string_view source);
Result<GroupFile> read_group_file(const std::filesystem::path& path);

struct GroupFiles {
    GroupFile g;
    GroupFile p;
    // The release both files name (their "# version:"), when they name one.
    std::optional<std::string> release;
};
// Both files of `dir`. An error names the file at fault; the two files must
// name the same release.
Result<GroupFiles> read_group_files(const std::filesystem::path& dir);
// `dir` holds both group files.
bool has_group_files(const std::filesystem::path& dir);

// The group folder of the release folder that holds `hla_dat` ("wmda"
// beside it), when it holds both files.
std::optional<std::filesystem::path> groups_beside(const std::filesystem::path& hla_dat);

// groups.parquet: Allele, G_group, P_group; one row per allele named in
// either file, by allele name. A group cell is null when that file does not
// name the allele and empty when it names it in no group.
table::Table build_groups_table(const GroupFiles& files);

// The groups table of the files in `dir`, for tables built from an hla.dat of
// `release`: files of another release are an error naming both.
Result<table::Table> read_groups_table(const std::filesystem::path& dir, const std::optional<std::string>& release);

// The groups of one allele, as the table holds them.
struct AlleleGroups {
    std::optional<std::string> g;
    std::optional<std::string> p;
};

// The G group to report for an allele: its group, or its own name when the
// file lists it alone; empty when the file does not name it.
std::string reported_group(const std::optional<std::string>& group, std::string_view allele);

// Look-ups into a groups table. Read-only and shareable between threads.
class GroupDB {
public:
    // Errors name the column at fault.
    static Result<GroupDB> from_table(const table::Table& groups);
    // nullptr for an allele the table does not name.
    const AlleleGroups* find(std::string_view allele) const;
    std::size_t size() const { return by_allele_.size(); }
    bool empty() const { return by_allele_.empty(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, AlleleGroups, Hash, std::equal_to<>> by_allele_;
};

}  // namespace loxtyper::reference
