#pragma once
// Batch typing: the records of FASTA files typed in parallel on the run's
// workers, every task reading one shared caller.
#include <filesystem>
#include <span>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/base/workers.hpp"
#include "loxtyper/io/fasta.hpp"
#include "loxtyper/typing/caller.hpp"
#include "loxtyper/typing/hlatype.hpp"

namespace loxtyper::typing {

// Types every record with one shared caller, in parallel on `workers` (one
// task per record), and returns the typed records in input order, unsorted.
// Records that cannot be typed are logged and left out.
std::vector<HlaType> type_records(const Caller& caller, std::span<const io::FastaRecord> records, AlleleLengths lengths,
                                  const Workers& workers);

// Reads a FASTA file (plain or gzip), types its records on `workers` and
// returns them sorted by the HlaType ordering; the error of reading the file
// otherwise. The caller is built once for the whole file.
Result<std::vector<HlaType>> call_fasta_recs(const std::filesystem::path& path, const CallerOptions& options,
                                             AlleleLengths lengths, const Workers& workers);
// The same with a caller the command already holds (several files, one caller).
Result<std::vector<HlaType>> call_fasta_recs(const Caller& caller, const std::filesystem::path& path,
                                             AlleleLengths lengths, const Workers& workers);
// Each file typed as call_fasta_recs does, all on `workers` at once; the
// results in the order of `paths` whatever order they finish in.
std::vector<Result<std::vector<HlaType>>> call_fasta_files(const Caller& caller,
                                                           std::span<const std::filesystem::path> paths,
                                                           AlleleLengths lengths, const Workers& workers);

}  // namespace loxtyper::typing
