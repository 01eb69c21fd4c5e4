#include "loxtyper/reads/hg38_loci.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/io/line_reader.hpp"

namespace loxtyper::reads {

std::string to_string(const LocusRegion& region) {
    return fmt::format("{}:{}-{}", region.chrom, region.start, region.end);
}

const std::map<std::string, LocusRegion>& HLA_COORDINATES() {
    static const std::map<std::string, LocusRegion> table = {
        {"HLA-A", {"chr6", 29942254, 29945870}},
        {"HLA-B", {"chr6", 31353362, 31357442}},
        {"HLA-C", {"chr6", 31268749, 31272092}},
    };
    return table;
}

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
            name += fmt::format("\\x{:02x}", c);
        }
    }
    return fmt::format("Record {{ qname: \"{}\", flag: {}, tid: {}, pos: {}, mapq: {} }}", name, r.flag, r.tid, r.pos,
                       r.mapq);
}

}  // namespace

Result<ReadSelection> select_reads(const io::BamReader& bam, const LocusRegion& region,
                                   const ReadSelectionOptions& options, ReadSampler& rng) {
    auto query = bam.query(region.chrom, static_cast<std::int64_t>(region.start),
                           static_cast<std::int64_t>(region.end));
    if (!query) return make_error("bad fetch: " + query.error().message);
    ReadReservoir reservoir(options.max_depth);
    io::BamRecord record;
    std::size_t found = 0;
    for (;;) {
        auto more = query->next(record);
        if (!more) return more.error();
        if (!*more) break;
        ++found;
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
        reservoir.offer(record.name, [&] { return query->sequence(); }, rng);
    }
    ReadSelection selection = std::move(reservoir).take();
    selection.found = found;
    return selection;
}

std::vector<SelectedRead> kept_reads(const std::vector<SelectedRead>& reads, const ExcludedReads& excluded) {
    std::unordered_set<std::string_view> left_out;
    for (const auto& [key, names] : excluded) left_out.insert(names.begin(), names.end());
    std::vector<SelectedRead> kept;
    for (const auto& r : reads) {
        if (!left_out.contains(r.name)) kept.push_back(r);
    }
    return kept;
}

TypedReads collect_typed_reads(const std::string& locus, const std::vector<SelectedRead>& reads,
                               const std::vector<Result<typing::HlaType>>& results, const ReadVoter* voter) {
    TypedReads out{ReadCdnaCollection(locus), {}, std::vector<std::vector<AlleleVote>>(reads.size())};
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const std::string& name = reads[i].name;
        if (!results[i]) {
            log::info(kHg38LociTarget, "No result for {}. Skipping", name);
            out.excluded[std::string(kNoCallKey)].push_back(name);
            continue;
        }
        const typing::HlaType& t = *results[i];
        // Searched against its paralogs too (the DRB family), a read whose
        // best alleles are of another locus is that locus's read: it neither
        // votes nor clusters here.
        if (const auto best = typing::get_best(t); best && std::any_of(best->begin(), best->end(), [&](const align::AlleleMatch* m) {
                                                  return m->star_name.locus != locus;
                                              })) {
            log::info(kHg38LociTarget, "Skipping read {} from {}", name, typing::get_locus(t));
            out.excluded[typing::get_locus(t)].push_back(name);
            continue;
        }
        const bool has_locus =
            t.loci && std::find(t.loci->first.begin(), t.loci->first.end(), locus) != t.loci->first.end();
        if (!has_locus) {
            std::string other = "unknown";
            if (t.loci) other = t.loci->first.empty() ? "Unkown" : t.loci->first.front();
            log::info(kHg38LociTarget, "Skipping read {} from {}", name, other);
            out.excluded[typing::get_locus(t)].push_back(name);
        }
        Status voted;
        if (voter && t.cdna) {
            out.votes[i] = read_vote(t.cdna->exon_scores, voter->genomic, voter->options);
            voted = out.collection.add_votes(name, out.votes[i]);
        } else {
            voted = out.collection.update(t);
        }
        if (auto& s = voted; !s) {
            log::info(kHg38LociTarget, "Unable to update from {}. Skipping", name);
            log::trace(kHg38LociTarget, "{}", s.error().message);
            out.excluded[std::string(kBadResultKey)].push_back(name);
        }
    }
    return out;
}

}  // namespace loxtyper::reads
