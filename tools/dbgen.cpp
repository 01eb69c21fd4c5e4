// Build-time generator of the carried reference tables: reads hla.dat (and
// the release's group files), builds the tables and writes them as make-dbs
// does, with a status the build can act on. The genomic sequences go apart,
// packed to be read in place (gdna.sequences, see sequence_pack.hpp): the
// carried gdna table is the others' columns.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "loxtyper/base/log.hpp"
#include "loxtyper/io/output_file.hpp"
#include "loxtyper/reference/allele_groups.hpp"
#include "loxtyper/reference/parse_imgt.hpp"
#include "loxtyper/reference/reference_tables.hpp"
#include "loxtyper/reference/sequence_pack.hpp"

namespace {

int fail(std::string_view what, const std::string& message) {
    std::fprintf(stderr, "loxtyper_dbgen: %.*s: %s\n", static_cast<int>(what.size()), what.data(), message.c_str());
    return 1;
}

// Takes the Sequence column out of the gdna table into `path`, packed.
loxtyper::Status write_sequences_apart(loxtyper::table::Table& gdna, const std::filesystem::path& path) {
    using namespace loxtyper;
    const auto at = std::find_if(gdna.columns.begin(), gdna.columns.end(),
                                 [](const table::Column& c) { return c.name == "Sequence"; });
    if (at == gdna.columns.end() || at->type() != table::ColumnType::Utf8 || at->has_nulls()) {
        return make_error("the gdna table has no Sequence column of text without nulls");
    }
    auto file = io::OutputFile::create(path);
    if (!file) return file.error();
    if (auto st = file->write(reference::pack_sequences(at->as<std::string>())); !st) return st;
    if (auto st = file->commit(); !st) return st;
    gdna.columns.erase(at);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace loxtyper;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: loxtyper_dbgen <hla.dat[.gz]> <output directory> [<group files directory>]\n");
        return 2;
    }
    loxtyper::log::init(loxtyper::log::Level::Warn);
    auto contents = reference::read_hla_dat_contents(argv[1]);
    if (!contents) return fail(argv[1], contents.error().message);
    if (contents->records.empty()) return fail(argv[1], "no IMGT records");
    auto tables = reference::build_reference_tables(std::move(contents->records));
    if (!tables) return fail(argv[1], tables.error().message);
    // The program always embeds a groups table; one of no rows stands for a
    // release built without its group files.
    if (argc == 4) {
        auto groups = reference::read_groups_table(argv[3], contents->release);
        if (!groups) return fail(argv[3], groups.error().message);
        tables->groups = std::move(*groups);
    } else {
        tables->groups = reference::build_groups_table({});
    }
    const std::filesystem::path packed = std::filesystem::path(argv[2]) / "gdna.sequences";
    if (auto st = write_sequences_apart(tables->gdna, packed); !st) return fail(packed.string(), st.error().message);
    if (auto failure = reference::save_reference_tables(*tables, argv[2], contents->release)) {
        return fail(reference::file_name(failure->table), failure->error.message);
    }
    return 0;
}
