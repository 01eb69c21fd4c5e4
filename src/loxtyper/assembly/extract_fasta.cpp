/*
 * Writes the FASTA files of the extraction and finds the contig names they start from.
 * mhc_contig_names gathers the names of records aligned to the MHC region, write_contigs copies
 * those contigs whole, and write_targets cuts the located regions out of an indexed FASTA. Both
 * writers build their output through an OutputFile and commit it only after the last record, so an
 * error on the way returns before the file is put in place.
 */
#include "loxtyper/assembly/extract_fasta.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "loxtyper/base/log.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/io/fasta.hpp"
#include "loxtyper/io/line_reader.hpp"
#include "loxtyper/io/output_file.hpp"

namespace loxtyper::assembly {
namespace {

namespace fs = std::filesystem;

Status write_record(io::OutputFile& file, std::string_view name, std::string_view seq) {
    std::string text;
    io::append_fasta_record(text, name, seq);
    return file.write(text);
}

}  // namespace

Result<std::vector<std::string>> mhc_contig_names(const ExtractGuide& guide, const fs::path& bam) {
    auto reader = io::BamReader::open(bam);
    if (!reader) return reader.error();
    // Checked first so that a BAM aligned to a reference with other chromosome names gets an error
    // that says what to do.
    if (!reader->contig_id(guide.region_chrom)) {
        return make_error(fmt::format("{} not found in aligned reference. Align MHC contigs to GRCh38 (no_alts)",
                                      guide.region_chrom));
    }
    // A contig often has several alignment records, and may appear on more than one reference
    // contig; the set keeps each name once and in sorted order.
    std::set<std::string> names;
    auto collect = [&](std::string_view contig, std::int64_t start, std::int64_t end) -> Status {
        auto query = reader->query(contig, start, end);
        if (!query) return query.error();
        io::BamRecord record;
        while (true) {
            // There are three outcomes: an error, false at the end of the region, or true with
            // record filled. The same record object is reused, so the name is copied out before
            // the next call.
            auto more = query->next(record);
            if (!more) return more.error();
            if (!*more) return {};
            names.insert(record.name);
        }
    };
    if (auto st = collect(guide.region_chrom, static_cast<std::int64_t>(guide.region_start),
                          static_cast<std::int64_t>(guide.region_end));
        !st) {
        return st.error();
    }
    // Alternate contigs are optional, unlike the main chromosome: those the header lacks are
    // simply not searched, and those it has are read over their full length.
    for (const io::BamContig& contig : reader->contigs()) {
        if (std::find(reference::kMhcAltContigs.begin(), reference::kMhcAltContigs.end(), contig.name) ==
            reference::kMhcAltContigs.end())
            continue;
        log::info(kExtractTarget, "Looking for MHC contigs on the alternate contig {} too", contig.name);
        if (auto st = collect(contig.name, 0, contig.length); !st) return st.error();
    }
    if (names.empty()) return make_error("No contigs Extracted");
    // The names end up in the target FASTA and the report (JSON): one that is
    // not text would lose every locus on the contig further on.
    for (const std::string& name : names) {
        if (!io::valid_utf8(name)) {
            return make_error(fmt::format("Contig name \"{}\" in {} is not valid UTF-8: rename the contig",
                                          io::to_valid_utf8(name), bam.string()));
        }
    }
    return std::vector<std::string>(names.begin(), names.end());
}

Status write_contigs(const io::IndexedFasta& fasta, std::span<const std::string> names, const fs::path& out) {
    auto file = io::OutputFile::create(out);
    if (!file) return file.error();
    log::Progress progress("contigs extracted from " + fasta.path().filename().string(), names.size());
    for (const std::string& name : names) {
        // Counted before the check below, so names that this FASTA does not hold still bring the
        // progress up to its total.
        progress.advance();
        if (!fasta.contains(name)) continue;
        log::debug(kExtractTarget, "Writing {} from {}", name, fasta.path().string());
        auto seq = fasta.fetch(name);
        if (!seq) return seq.error();
        if (auto st = write_record(*file, name, *seq); !st) return st;
    }
    return file->commit();
}

std::string target_name(const TargetRegion& region) {
    // Uses the coordinates as given, so a stop padded beyond the contig end stays in the name
    // although the sequence is shorter.
    return fmt::format("{}_{}_{}", region.contig, region.start, region.stop);
}

Status write_targets(const io::IndexedFasta& contigs, std::span<const TargetRegion> regions, const fs::path& out) {
    auto file = io::OutputFile::create(out);
    if (!file) return file.error();
    for (const TargetRegion& region : regions) {
        auto seq = contigs.fetch(region.contig, region.start, region.stop);
        if (!seq) return seq.error();
        if (auto st = write_record(*file, target_name(region), *seq); !st) return st;
    }
    return file->commit();
}

}  // namespace loxtyper::assembly
