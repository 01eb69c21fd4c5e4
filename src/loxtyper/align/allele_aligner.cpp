#include "loxtyper/align/allele_aligner.hpp"

#include <nlohmann/json.hpp>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/io/fasta.hpp"

namespace loxtyper::align {

bool name_selects(std::string_view allele, std::string_view name) {
    if (allele.starts_with(name)) return true;
    constexpr std::string_view kPrefix = "HLA-";
    return !name.starts_with(kPrefix) && allele.starts_with(kPrefix) && allele.substr(kPrefix.size()).starts_with(name);
}

std::vector<std::string> resolve_targets(const reference::GenomicDB& db, const std::vector<std::string>& names,
                                         const std::vector<std::string>& ids) {
    std::vector<std::string> targets;
    std::unordered_set<std::string> seen;
    const auto add = [&](std::string_view id) {
        if (seen.emplace(id).second) targets.emplace_back(id);
    };
    for (const auto& name : names) {
        for (const auto& rec : db.records()) {
            if (name_selects(rec.allele, name)) add(rec.id);
        }
    }
    for (const auto& id : ids) add(id);
    return targets;
}

std::vector<std::string> names_selecting_nothing(const reference::GenomicDB& db,
                                                 const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names) {
        const auto& records = db.records();
        if (std::none_of(records.begin(), records.end(),
                         [&](const auto& rec) { return name_selects(rec.allele, name); }))
            out.push_back(name);
    }
    return out;
}

Result<std::vector<Query>> collect_queries(const std::optional<std::filesystem::path>& fasta,
                                           const std::vector<std::string>& query_ids, const reference::GenomicDB& db) {
    std::vector<Query> queries;
    if (fasta) {
        auto records = io::read_fasta(*fasta);
        if (!records) return records.error();
        queries.reserve(records->size() + query_ids.size());
        for (auto& rec : *records) queries.push_back(Query{std::move(rec.id), std::move(rec.seq)});
    }
    for (const auto& id : query_ids) {
        if (const reference::GenomicRecord* rec = db.find(id))
            queries.push_back(Query{rec->id, std::string(rec->sequence)});
    }
    return queries;
}

Result<AlleleAligner> AlleleAligner::prepare(std::shared_ptr<const reference::ReferenceDB> db,
                                             const std::vector<std::string>& targets, unsigned index_threads) {
    AlleleAligner out;
    out.db_ = std::move(db);
    out.threads_ = index_threads;
    out.targets_.reserve(targets.size());
    for (const auto& id : targets) {
        Target t;
        t.id = id;
        t.record = out.db_->genomic.find(id);
        if (t.record == nullptr) {
            // A warning, not an error: the other targets are aligned.
            t.lookup_error = fmt::format("No data found for {}", id);
            out.targets_.push_back(std::move(t));
            continue;
        }
        auto features = out.db_->exons.get_gene_features(id);
        if (!features) return make_error(fmt::format("ERROR feat {{id}}: {}", features.error().message));
        t.features = std::move(*features);
        t.state = reference::is_exon_only(t.features) ? State::ExonOnly : State::Ready;
        out.targets_.push_back(std::move(t));
    }
    return out;
}

Result<std::vector<QueryMatches>> AlleleAligner::align(const std::vector<Query>& queries,
                                                       const Workers& workers) const {
    std::vector<QueryMatches> results(queries.size());
    if (queries.empty()) return results;

    // Warnings first, on this thread, in the order a query-by-query run gives.
    for (std::size_t q = 0; q < queries.size(); ++q) {
        for (const auto& t : targets_) {
            if (t.state == State::Missing) {
                log::warn(kAlleleAlignerTarget, "{}", t.lookup_error);
            } else if (t.state == State::ExonOnly) {
                log::warn(kAlleleAlignerTarget, "Skipping exon-only record {}", t.id);
            }
        }
    }

    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (targets_[i].state != State::Ready) continue;
        // A sequence no index can be built over stops the run here, on this
        // thread, with the aligner's own message (never from a worker).
        const std::string_view seq = targets_[i].record->sequence;
        if (seq.empty() || seq.find('\0') != std::string_view::npos) {
            if (auto built = get_g_aligner(seq, threads_); !built) return built.error();
        }
        ready.push_back(i);
    }

    // One slot per (query, target) pair: each task writes only its own, so
    // the gathered result is the same for any number of workers. Each
    // target's index lives only while its queries are mapped: one index per
    // busy worker instead of one per target for the whole run.
    struct Slot {
        std::optional<AlleleMatch> match;
        std::optional<std::string> error;
    };
    const std::size_t n_ready = ready.size();
    std::vector<Slot> slots(queries.size() * n_ready);
    const auto align_target = [&](std::size_t j) {
        const Target& t = targets_[ready[j]];
        const auto aligner = get_g_aligner(t.record->sequence, threads_);
        if (!aligner) {
            // Reported with the first query's slot: the target's first error.
            slots[j].error = aligner.error().message;
            return;
        }
        tbb::parallel_for(std::size_t{0}, queries.size(), [&](std::size_t q) {
            Slot& slot = slots[q * n_ready + j];
            auto hits = aligner->map(queries[q].sequence, true);
            if (!hits) {
                slot.error = hits.error().message;
                return;
            }
            slot.match = score_allele_alignment(t.id, t.record->allele, *hits, t.features);
        });
    };
    workers.run([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n_ready, 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t j = r.begin(); j != r.end(); ++j) align_target(j);
                          });
    });

    for (std::size_t q = 0; q < queries.size(); ++q) {
        for (std::size_t j = 0; j < n_ready; ++j) {
            Slot& slot = slots[q * n_ready + j];
            const Target& t = targets_[ready[j]];
            if (slot.error) return make_error(fmt::format("{}: {}", t.id, *slot.error));
            if (!slot.match) continue;
            if (!results[q]) results[q].emplace();
            results[q]->insert_or_assign(t.id, std::move(*slot.match));
        }
    }
    return results;
}

namespace {

// A JSON string literal; throws (as the document writer does) for text that
// is not UTF-8.
std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }

// The text of to_json(m, unique = true) as the pretty writer lays it out at
// a match's depth in the document (three levels in: six spaces). Matches are
// nearly all of the document, so they are written on the worker pool, each
// into its own slot.
std::string match_text(const AlleleMatch& m) {
    const std::string flat = to_json(m, true).dump(2);
    std::string out;
    out.reserve(flat.size() + flat.size() / 4);
    for (char c : flat) {
        out.push_back(c);
        if (c == '\n') out.append("      ");
    }
    return out;
}

// "Query {names}; Targets {accessions}", each list comma-separated.
std::string report_id(const std::vector<Query>& queries, const std::vector<std::string>& targets) {
    std::string id = "Query ";
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (i) id.push_back(',');
        id.append(queries[i].name);
    }
    id.append("; Targets ");
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i) id.push_back(',');
        id.append(targets[i]);
    }
    return id;
}

using ResultsByName = std::map<std::string, const QueryMatches*>;

// std::map orders keys by byte value; a later query of the same name
// replaces the earlier one's result.
ResultsByName results_by_name(const std::vector<Query>& queries, const std::vector<QueryMatches>& results) {
    ResultsByName by_name;
    for (std::size_t i = 0; i < queries.size(); ++i) by_name.insert_or_assign(queries[i].name, &results[i]);
    return by_name;
}

// The text of every match, in key order. The match objects (nearly all of
// the document) are written on the worker pool, each into its own slot.
Result<std::vector<std::string>> render_matches(const ResultsByName& by_name, const Workers& workers) {
    std::vector<const AlleleMatch*> matches;
    for (const auto& [name, per_query] : by_name) {
        if (!*per_query) continue;
        for (const auto& [accession, match] : **per_query) matches.push_back(&match);
    }
    std::vector<std::string> texts(matches.size());
    std::vector<std::optional<std::string>> errors(matches.size());
    workers.run([&] {
        tbb::parallel_for(std::size_t{0}, matches.size(), [&](std::size_t i) {
            try {
                texts[i] = match_text(*matches[i]);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    });
    for (const auto& e : errors) {
        if (e) return make_error(*e);
    }
    return texts;
}

// The document as pieces: the match texts become pieces of their own (moved,
// not copied); the small text between them is gathered into the pieces in
// between.
class DocumentPieces {
public:
    explicit DocumentPieces(std::size_t matches) { pieces_.reserve(2 * matches + 2); }
    void append(std::string_view text) { glue_.append(text); }
    void add_match(std::string text) {
        pieces_.push_back(std::move(glue_));
        glue_.clear();
        pieces_.push_back(std::move(text));
    }
    std::vector<std::string> finish() && {
        pieces_.push_back(std::move(glue_));
        return std::move(pieces_);
    }

private:
    std::string glue_;
    std::vector<std::string> pieces_;
};

// The value of one query under "hla_alignments": null without a result,
// otherwise its matches by accession. `next` is the first of its match
// texts. Throws for names that are not UTF-8.
void append_query_value(DocumentPieces& doc, const QueryMatches& per_query, std::vector<std::string>& texts,
                        std::size_t& next) {
    if (!per_query) {
        doc.append("null");
        return;
    }
    if (per_query->empty()) {
        doc.append("{}");
        return;
    }
    doc.append("{");
    bool first_target = true;
    for (const auto& [accession, match] : *per_query) {
        doc.append(first_target ? "\n      " : ",\n      ");
        first_target = false;
        doc.append(json_string(accession));
        doc.append(": ");
        doc.add_match(std::move(texts[next++]));
    }
    doc.append("\n    }");
}

// The document laid out as the pretty writer does (two-space indent).
// Throws for names that are not UTF-8.
std::vector<std::string> assemble_document(const std::string& id, const ResultsByName& by_name,
                                           std::vector<std::string> texts) {
    DocumentPieces doc(texts.size());
    doc.append("{\n  \"id\": " + json_string(id) + ",\n  \"hla_alignments\": ");
    if (by_name.empty()) {
        doc.append("{}");
    } else {
        doc.append("{");
        std::size_t next = 0;
        bool first_query = true;
        for (const auto& [name, per_query] : by_name) {
            doc.append(first_query ? "\n    " : ",\n    ");
            first_query = false;
            doc.append(json_string(name));
            doc.append(": ");
            append_query_value(doc, *per_query, texts, next);
        }
        doc.append("\n  }");
    }
    doc.append("\n}\n");
    return std::move(doc).finish();
}

}  // namespace

Result<std::vector<std::string>> render_report(const std::vector<Query>& queries,
                                               const std::vector<std::string>& targets,
                                               const std::vector<QueryMatches>& results, const Workers& workers) {
    const ResultsByName by_name = results_by_name(queries, results);
    auto texts = render_matches(by_name, workers);
    if (!texts) return texts.error();
    try {
        return assemble_document(report_id(queries, targets), by_name, std::move(*texts));
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

std::string join(const std::vector<std::string>& pieces) {
    std::size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    std::string out;
    out.reserve(total);
    for (const auto& p : pieces) out.append(p);
    return out;
}

}  // namespace loxtyper::align
