/*
 * Sorts the typing results of a locus's reads into votes and exclusion lists, and filters a read
 * list by those lists. Each result is tested in turn for failure, for best matches of another
 * locus and for naming this locus; the first two end the read's turn, the third only lists it.
 * Being excluded and having voted are thus not opposites.
 */
#include "loxtyper/reads/typed_reads.hpp"

#include <algorithm>
#include <unordered_set>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"

namespace loxtyper::reads {

std::vector<SelectedRead> kept_reads(const std::vector<SelectedRead>& reads, const ExcludedReads& excluded) {
    // Holds views into the names of `excluded`, which must stay unchanged while the set is in use.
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
    // The votes get one slot per read up front, so a read skipped below leaves an empty entry and
    // the indexes still match those of `reads`.
    TypedReads out{ReadCdnaCollection(locus), {}, std::vector<std::vector<AlleleVote>>(reads.size())};
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const std::string& name = reads[i].name;
        // Results are matched to reads by index alone, so there must be at least as many results
        // as reads.
        if (!results[i]) {
            log::info(kHg38LociTarget, "No result for {}. Skipping", name);
            out.excluded[std::string(kNoCallKey)].push_back(name);
            continue;
        }
        const typing::HlaType& t = *results[i];
        // Searched against its paralogs too (the DRB family), a read whose
        // best alleles are of another locus is that locus's read: it neither
        // votes nor clusters here.
        if (const auto best = typing::get_best(t);
            best && std::any_of(best->begin(), best->end(),
                                [&](const align::AlleleMatch* m) { return m->star_name.locus != locus; })) {
            // One allele of another locus among the best matches is enough to get here, even
            // beside alleles of this one.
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
            // No continue here: the read is listed but goes on to vote. If that vote then fails,
            // its name is also put under "badresult".
            out.excluded[typing::get_locus(t)].push_back(name);
        }
        Status voted;
        if (voter && t.cdna) {
            // Stored before the collection accepts them, so the entry stays filled even when
            // add_votes reports an error.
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
