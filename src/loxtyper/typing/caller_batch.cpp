#include "loxtyper/typing/caller_batch.hpp"

#include <tbb/parallel_for.h>

#include <optional>
#include <string_view>
#include <unordered_map>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"

namespace loxtyper::typing {

std::vector<HlaType> type_records(const Caller& caller, std::span<const io::FastaRecord> records, AlleleLengths lengths,
                                  const Workers& workers) {
    // One slot per record, filled by its task: the gathered list follows
    // input order whatever the scheduling.
    std::vector<std::optional<HlaType>> slots(records.size());
    log::Progress progress("records typed", records.size());
    const auto type_one = [&](std::size_t i) {
        const io::FastaRecord& rec = records[i];
        struct Done {
            log::Progress& p;
            ~Done() { p.advance(); }
        } done{progress};
        if (rec.id.empty() || rec.seq.empty()) return;
        log::info(kCallerTarget, "Typing {}", rec.id);
        auto typed = caller.type_sequence(rec.seq, rec.id, std::nullopt, lengths);
        if (!typed) {
            log::error(kCallerTarget, "Could not type sequence: {}", rec.id);
            // Shown at error level: the record is left out of the report
            // and this is the only place that says why.
            log::error(kCallerTarget, "{}", typed.error().message);
            return;
        }
        slots[i] = std::move(*typed);
    };
    workers.run([&] { tbb::parallel_for(std::size_t{0}, records.size(), type_one); });
    std::vector<HlaType> typed;
    typed.reserve(records.size());
    for (auto& s : slots) {
        if (s) typed.push_back(std::move(*s));
    }
    return typed;
}

namespace {

std::vector<HlaType> finish(std::vector<HlaType> typed, const std::filesystem::path& path) {
    sort_hla_types(typed);
    if (typed.empty()) {
        log::error(kCallerTarget, "No results generated! If {} is gzipped, please decompress", path.string());
    }
    return typed;
}

// The JSON report keys calls by record name: of two records with one name it
// can keep only one, so the user hears of it before typing starts.
void warn_duplicate_names(std::span<const io::FastaRecord> records, const std::filesystem::path& path) {
    std::unordered_map<std::string_view, int> seen;
    for (const io::FastaRecord& rec : records) {
        if (rec.id.empty() || rec.seq.empty()) continue;
        if (++seen[rec.id] == 2) {
            log::warn(kCallerTarget, "Record name {} appears more than once in {}; the JSON report keeps one of them",
                      rec.id, path.string());
        }
    }
}

}  // namespace

Result<std::vector<HlaType>> call_fasta_recs(const Caller& caller, const std::filesystem::path& path,
                                             AlleleLengths lengths, const Workers& workers) {
    auto records = io::read_fasta(path);
    if (!records) return records.error();
    warn_duplicate_names(*records, path);
    return finish(type_records(caller, *records, lengths, workers), path);
}

Result<std::vector<HlaType>> call_fasta_recs(const std::filesystem::path& path, const CallerOptions& options,
                                             AlleleLengths lengths, const Workers& workers) {
    auto records = io::read_fasta(path);
    if (!records) return records.error();
    warn_duplicate_names(*records, path);
    // One caller for the whole file: it is read-only, so every task can
    // share it instead of indexing the guide and decoding tables again.
    auto caller = get_caller(options);
    if (!caller) {
        for (const io::FastaRecord& rec : *records) {
            if (rec.id.empty() || rec.seq.empty()) continue;
            log::info(kCallerTarget, "Typing {}", rec.id);
            log::error(kCallerTarget, "Could not build caller for sequence: {}", rec.id);
            log::trace(kCallerTarget, "{}", caller.error().message);
        }
        return finish({}, path);
    }
    return finish(type_records(*caller, *records, lengths, workers), path);
}

std::vector<Result<std::vector<HlaType>>> call_fasta_files(const Caller& caller,
                                                           std::span<const std::filesystem::path> paths,
                                                           AlleleLengths lengths, const Workers& workers) {
    std::vector<Result<std::vector<HlaType>>> typed(paths.size(), make_error("not typed"));
    workers.run([&] {
        tbb::parallel_for(std::size_t{0}, paths.size(),
                          [&](std::size_t i) { typed[i] = call_fasta_recs(caller, paths[i], lengths, workers); });
    });
    return typed;
}

}  // namespace loxtyper::typing
