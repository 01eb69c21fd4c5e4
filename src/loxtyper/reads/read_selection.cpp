/*
 * Pulls the records of one region out of a BAM query and passes them one by one through a name
 * check and an optional span test into a reservoir. The reservoir asks the query for a sequence
 * only when it stores the read, within the offer and so before the query moves on. Errors end the
 * loop at once and drop what was gathered.
 */
#include "loxtyper/reads/read_selection.hpp"

#include <fmt/format.h>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/io/line_reader.hpp"

namespace loxtyper::reads {

// The sign tests come before the casts: an end of -1 turned unsigned would be huge and pass as
// covering the region. For a region 100 to 200, [100, 200) spans and [101, 300) does not.
bool spans_region(std::int64_t pos, std::int64_t end, const LocusRegion& region) {
    return pos >= 0 && static_cast<std::uint64_t>(pos) <= region.start && end >= 0 &&
           static_cast<std::uint64_t>(end) >= region.end;
}

namespace {

// The record as the log shows it when its name is unusable.
std::string describe_record(const io::BamRecord& r) {
    std::string name;
    for (unsigned char c : r.name) {
        if (c >= 0x20 && c < 0x7f) {
            name.push_back(static_cast<char>(c));
        } else {
            // A byte outside printable ASCII is written as hex, so 0xff shows as \xff and the
            // message stays readable.
            name += fmt::format("\\x{:02x}", c);
        }
    }
    return fmt::format("Record {{ qname: \"{}\", flag: {}, tid: {}, pos: {}, mapq: {} }}", name, r.flag, r.tid, r.pos,
                       r.mapq);
}

}  // namespace

Result<ReadSelection> select_reads(const io::BamReader& bam, const LocusRegion& region,
                                   const ReadSelectionOptions& options, ReadSampler& rng) {
    auto query =
        bam.query(region.chrom, static_cast<std::int64_t>(region.start), static_cast<std::int64_t>(region.end));
    if (!query) return make_error("bad fetch: " + query.error().message);
    ReadReservoir reservoir(options.max_depth);
    io::BamRecord record;
    std::size_t found = 0;
    for (;;) {
        auto more = query->next(record);
        if (!more) return more.error();
        if (!*more) break;
        ++found;
        // Checked ahead of the span test, so an unusable name ends the run even on a read that
        // would be skipped.
        if (!io::valid_utf8(record.name)) {
            return make_error("Unable to get sequence name from bam record " + describe_record(record) +
                              ": the name is not valid UTF-8");
        }
        if (!options.allow_partial) {
            auto end = io::reference_end(record);
            if (!end) return end.error();
            if (!spans_region(record.pos, *end, region)) {
                log::trace(kHg38LociTarget, "Skipping partially-spanning read: {}", record.name);
                continue;
            }
        }
        // Skipped reads never get here and so use up no random draws.
        reservoir.offer(
            record.name, [&] { return query->sequence(); }, rng);
    }
    ReadSelection selection = std::move(reservoir).take();
    selection.found = found;
    return selection;
}

}  // namespace loxtyper::reads
