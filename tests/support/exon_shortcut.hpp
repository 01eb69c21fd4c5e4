#pragma once
// Typing one query twice, once mapping every exon sequence and once with the
// exact-first, bounded exon scoring, and naming every way the two differ:
// the loci, the candidate table, each candidate's exon scores, the matches,
// and any exon found exactly in the query that minimap2 does not score 0.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/typing/caller.hpp"

namespace loxtyper::test {

struct ShortcutComparison {
    std::vector<std::string> differences;  // empty when both typings agree
    std::size_t rows = 0;                  // exon sequences of the query's loci
    std::size_t mapped = 0;                // of those, mapped with the shortcut
};

// `every` must map every exon (CallerOptions::exon_scoring Every), `bounded`
// not; otherwise the two callers must be alike.
ShortcutComparison compare_exon_shortcut(const typing::Caller& every, const typing::Caller& bounded,
                                         std::string_view seq, std::string_view name,
                                         const std::optional<std::string>& locus, typing::AlleleLengths lengths);

}  // namespace loxtyper::test
