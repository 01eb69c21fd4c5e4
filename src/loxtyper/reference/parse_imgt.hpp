#pragma once
// The hla.dat reader: streams the EMBL-style flat file of IPD-IMGT/HLA (plain
// or gzip) and keeps, per usable allele, the accession, name, features and
// sequence.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/reference/imgt_structs.hpp"

namespace loxtyper::reference {

// One usable allele of hla.dat.
struct AlleleRecord {
    std::string accession;
    StarAllele allele;
    std::string sequence;
    std::vector<FeatureSpan> features;
};

// The member of hla.dat.zip (the form IPD-IMGT/HLA ships) that is read.
inline constexpr std::string_view kHlaDatZipMember = "hla.dat";

struct HlaDatContents {
    std::vector<AlleleRecord> records;
    // "IPD-IMGT/HLA 3.22.0": the version of the file's "IPD-IMGT/HLA Release
    // Version x.y.z" comment lines (the highest if they differ), else the
    // highest "Rel. x.y.z" of its DT lines; none when it names neither.
    std::optional<std::string> release;
};

// The usable records in file order. Records without an allele name with '*'
// or without sequence letters, and records outside the layout hla.dat
// releases follow, are skipped with a warning naming their number. An error
// means the file itself could not be opened or read (missing, a directory,
// a truncated or corrupt gzip stream); it names the file.
// The file may be plain, gzip, or a zip archive holding an hla.dat member.
Result<std::vector<AlleleRecord>> read_hla_dat(const std::filesystem::path& path);
// read_hla_dat with the release the file names.
Result<HlaDatContents> read_hla_dat_contents(const std::filesystem::path& path);

}  // namespace loxtyper::reference
