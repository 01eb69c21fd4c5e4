// The carried tables, decoded on first use. Kept apart from the rest of the
// database code so that the build-time table generator, which writes these
// tables, links without them.
#include <fmt/format.h>

#include "loxtyper/base/heap_headroom.hpp"
#include "loxtyper/carried/embedded.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/reference/database.hpp"
#include "loxtyper/reference/db_dir.hpp"
#include "loxtyper/reference/sequence_pack.hpp"

namespace loxtyper::carried {

namespace {

// Heap made ahead for the carried tables: without the genomic sequences, which
// stay where they lie, they decode into about 17 MB. No more than that with
// room: the rest of a run spreads into what the scope leaves, and in huge
// pages each piece it touches is resident whole (a 48 MiB headroom, the size
// for a --db directory, cost call-reads 5 MB of peak memory and
// call-consensus 5 MB more for no time).
constexpr std::size_t kCarriedTablesHeadroom = std::size_t{24} << 20;

Result<std::shared_ptr<const reference::ReferenceDB>> decode_carried() {
    const HeapHeadroom headroom(kCarriedTablesHeadroom);
    auto gdna = parquet::decode(carried::gdna());
    if (!gdna) return make_error(fmt::format("Could not read the carried gdna table: {}", gdna.error().message));
    // Read where they lie: the program's image outlives every database.
    auto gdna_sequences = reference::unpack_sequences(carried::gdna_sequences());
    if (!gdna_sequences) {
        return make_error(
            fmt::format("Could not read the carried genomic sequences: {}", gdna_sequences.error().message));
    }
    auto seqs = parquet::decode(carried::cdna_sequences());
    if (!seqs) {
        return make_error(fmt::format("Could not read the carried cdna.sequences table: {}", seqs.error().message));
    }
    auto pos = parquet::decode(carried::cdna_positions());
    if (!pos) {
        return make_error(fmt::format("Could not read the carried cdna.positions table: {}", pos.error().message));
    }
    auto groups = parquet::decode(carried::groups());
    if (!groups) {
        return make_error(fmt::format("Could not read the carried groups table: {}", groups.error().message));
    }
    return reference::open_reference_db(reference::ReferenceTables{std::move(*gdna), std::move(*seqs), std::move(*pos),
                                                                   std::move(*groups), std::move(*gdna_sequences)},
                                        std::string(carried::release()));
}

}  // namespace

Result<std::shared_ptr<const reference::ReferenceDB>> load_carried_db() {
    // Decoded once per process: the tables never change, and every typing
    // task shares the one read-only copy.
    static const Result<std::shared_ptr<const reference::ReferenceDB>> cached = decode_carried();
    return cached;
}

Result<std::shared_ptr<const reference::ReferenceDB>> tables_or_carried(
    std::shared_ptr<const reference::ReferenceDB> tables) {
    if (tables) return tables;
    return load_carried_db();
}

}  // namespace loxtyper::carried
