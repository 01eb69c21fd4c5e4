/*
 * Opens a FASTA file for lookup by name and range through htslib. IndexedFasta::open looks at the
 * first bytes to tell the compression, then tries the index beside the file and the one in the
 * fallback directory, and builds a new one when neither fits. Only then does it load the htslib
 * handle, which the object owns and its other methods query. Moving hands the handle over and
 * leaves the source with none, so a moved-from object can only be destroyed or assigned to.
 */
#include "loxtyper/io/faidx.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <unistd.h>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/io/fai_index.hpp"
#include "loxtyper/io/htslib_log.hpp"

namespace loxtyper::io {
namespace {

namespace fs = std::filesystem;

enum class Compression { None, Gzip, Bgzf };

// gzip magic; BGZF is gzip with an extra field whose subfield id is "BC".
Compression compression_of(const std::array<unsigned char, 18>& head, std::size_t n) {
    // `head` is filled with zeros beyond the `n` bytes read, so the length is checked before bytes
    // are trusted to come from the file.
    if (n < 2 || head[0] != 0x1f || head[1] != 0x8b) return Compression::None;
    // Bit 0x04 of byte 3 announces the extra field. It follows the ten-byte header and a two-byte
    // length, so the first subfield id sits in bytes 12 and 13, hence at least 14 bytes.
    if (n >= 14 && (head[3] & 0x04) != 0 && head[12] == 'B' && head[13] == 'C') return Compression::Bgzf;
    return Compression::Gzip;
}

// Where an index lives: the .fai and, for bgzip input, the .gzi.
struct IndexPlace {
    fs::path fai, gzi;
};

// For ref.fa and the directory cache this gives cache/ref.fa.fai, plus cache/ref.fa.gzi when the
// input is bgzip. An empty `gzi` stands for plain input throughout.
IndexPlace place_in(const fs::path& dir, const fs::path& fasta, bool bgzf) {
    const std::string base = fasta.filename().string();
    return {dir / (base + ".fai"), bgzf ? dir / (base + ".gzi") : fs::path()};
}

// Equal times do not count as older, and neither does a time that cannot be read; the content
// check in index_fault then decides.
bool older(const fs::path& index, const fs::path& data) {
    std::error_code a, b;
    const auto index_time = fs::last_write_time(index, a);
    const auto data_time = fs::last_write_time(data, b);
    return !a && !b && index_time < data_time;
}

// Why an existing index cannot be used for `fasta` as it is now; empty when
// it can. `absent` tells that there is none to examine.
std::string index_fault(const fs::path& fasta, const IndexPlace& place, bool& absent) {
    // The tests go from cheap to costly: presence, times, the index text, then the walk of the
    // FASTA. For bgzip input a missing .gzi makes the whole place absent, since one file is of no
    // use without the other.
    std::error_code ec;
    absent = !fs::is_regular_file(place.fai, ec) || (!place.gzi.empty() && !fs::is_regular_file(place.gzi, ec));
    // The text must not be empty, as the caller takes an empty one to mean a usable index.
    if (absent) return "absent";
    if (older(place.fai, fasta) || (!place.gzi.empty() && older(place.gzi, fasta))) return "it is older than the file";
    auto entries = read_fai(place.fai);
    if (!entries) return entries.error().message;
    const FaiCheck check = check_fai(fasta, place.gzi, *entries);
    return check.matches ? std::string() : check.why;
}

bool writable_dir(const fs::path& dir) { return ::access(dir.c_str(), W_OK) == 0; }

}  // namespace

Result<IndexedFasta> IndexedFasta::open(const fs::path& path, const FastaIndexOptions& options) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return make_error(fmt::format("{} does not exist", path.string()));
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 18> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto n = static_cast<std::size_t>(in.gcount());
    // A file shorter than 18 bytes sets both the fail and the end flag and is still fine; failure
    // without the end flag is a real read error.
    if (!in && !in.eof()) return make_error(fmt::format("Could not read {}", path.string()));
    if (n == 0) return make_error(fmt::format("{} is empty", path.string()));
    switch (compression_of(head, n)) {
        case Compression::Gzip:
            return make_error(
                fmt::format("{} is gzip-compressed: decompress it or compress it with bgzip", path.string()));
        case Compression::None:
            // htslib would index FASTQ too, and read other text as garbage.
            if (head[0] != '>') return make_error(fmt::format("{} is not FASTA (no '>' header first)", path.string()));
            break;
        case Compression::Bgzf: break;
    }

    const bool bgzf = compression_of(head, n) == Compression::Bgzf;
    // A bare file name has no parent path, and an empty path would fail the writable test below.
    fs::path own_dir = path.parent_path();
    if (own_dir.empty()) own_dir = ".";
    // Beside the file (its usual place, where other tools look too), then
    // the fallback where a run that could not write beside it put one.
    IndexPlace beside{fs::path(path.string() + ".fai"), bgzf ? fs::path(path.string() + ".gzi") : fs::path()};
    std::vector<IndexPlace> places{beside};
    if (!options.fallback_dir.empty()) places.push_back(place_in(options.fallback_dir, path, bgzf));
    std::optional<IndexPlace> found;
    // The first usable place wins. A fault in an existing index is logged, while an absent one
    // passes without a word.
    for (const IndexPlace& place : places) {
        bool absent = false;
        const std::string fault = index_fault(path, place, absent);
        if (fault.empty()) {
            found = place;
            break;
        }
        if (!absent) {
            log::warn(kFaidxTarget, "The index {} does not match {} ({}): building it again", place.fai.string(),
                      path.string(), fault);
        }
    }
    if (!found) {
        // A rebuild goes beside the file whenever that directory is writable, even if the faulty
        // index was found in the fallback directory.
        IndexPlace target = beside;
        if (!writable_dir(own_dir)) {
            if (options.fallback_dir.empty()) {
                return make_error(fmt::format("Could not build the FASTA index of {}: {} is not writable",
                                              path.string(), own_dir.string()));
            }
            // The fallback directory is known to be set here, so the last place is the one inside
            // it.
            target = places.back();
            log::warn(kFaidxTarget, "{} is not writable: the index of {} goes to {}", own_dir.string(), path.string(),
                      target.fai.string());
        }
        if (auto st = build_fai(path, target.fai, target.gzi); !st) return st.error();
        // The new index is read back from disk and put through the same walk as an old one.
        auto entries = read_fai(target.fai);
        if (!entries) return entries.error();
        // A fresh index that still leaves a header out is a name htslib
        // indexed once and skipped the second time: the records under it
        // would silently vanish.
        const FaiCheck check = check_fai(path, target.gzi, *entries);
        if (check.repeated) {
            return make_error(
                fmt::format("{} holds more than one sequence named {} (the first word of the header "
                            "line): give each sequence a name of its own",
                            path.string(), *check.repeated));
        }
        // Any other mismatch after a fresh build does not stop the open: the index comes from the
        // file as it is now, so the difference is only logged.
        if (!check.matches) log::debug(kFaidxTarget, "The index of {}: {}", path.string(), check.why);
        found = target;
    }

    sync_htslib_verbosity();
    // Flags of 0 leave out FAI_CREATE, so htslib loads the index chosen above and does not build
    // one of its own.
    faidx_t* fai = fai_load3_format(path.c_str(), found->fai.c_str(), found->gzi.empty() ? nullptr : found->gzi.c_str(),
                                    0, FAI_FASTA);
    if (!fai) {
        return make_error(
            fmt::format("Could not read or build the FASTA index of {} (is it FASTA with lines of "
                        "equal length, and is its directory writable?)",
                        path.string()));
    }
    // From here the object owns `fai` and destroys it.
    return IndexedFasta(fai, path, found->fai);
}

IndexedFasta::IndexedFasta(IndexedFasta&& other) noexcept
    : fai_(std::exchange(other.fai_, nullptr)),
      path_(std::move(other.path_)),
      index_path_(std::move(other.index_path_)) {}

// The handle held so far is destroyed before the new one is taken; without the self test,
// assigning an object to itself would destroy the handle it keeps.
IndexedFasta& IndexedFasta::operator=(IndexedFasta&& other) noexcept {
    if (this != &other) {
        if (fai_) fai_destroy(fai_);
        fai_ = std::exchange(other.fai_, nullptr);
        path_ = std::move(other.path_);
        index_path_ = std::move(other.index_path_);
    }
    return *this;
}

IndexedFasta::~IndexedFasta() {
    if (fai_) fai_destroy(fai_);
}

std::vector<std::string> IndexedFasta::names() const {
    std::vector<std::string> out;
    const int n = faidx_nseq(fai_);
    // A negative count would turn into a huge size in the cast, hence the lower bound of 0.
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) out.emplace_back(faidx_iseq(fai_, i));
    return out;
}

bool IndexedFasta::contains(const std::string& name) const { return faidx_has_seq(fai_, name.c_str()) == 1; }

// The name is looked up first, so -1 is the answer for an unknown name and not a length.
std::int64_t IndexedFasta::length(const std::string& name) const {
    if (!contains(name)) return -1;
    return faidx_seq_len(fai_, name.c_str());
}

Result<std::string> IndexedFasta::fetch(const std::string& name, std::int64_t start, std::int64_t stop) const {
    if (!contains(name)) return make_error(fmt::format("{} is not in {}", name, path_.string()));
    // Both ends are included, so 0..9 is ten bases and start == stop is one; an empty range cannot
    // be asked for.
    if (start < 0 || stop < start) {
        return make_error(fmt::format("Invalid range {}..{} of {} in {}", start, stop, name, path_.string()));
    }
    sync_htslib_verbosity();
    hts_pos_t len = 0;
    // Region syntax is not involved: the name is looked up as it stands.
    std::unique_ptr<char, decltype(&std::free)> seq(faidx_fetch_seq64(fai_, name.c_str(), start, stop, &len),
                                                    &std::free);
    if (!seq || len < 0) {
        return make_error(fmt::format("Could not read {}:{}-{} from {}", name, start, stop, path_.string()));
    }
    return std::string(seq.get(), static_cast<std::size_t>(len));
}

Result<std::string> IndexedFasta::fetch(const std::string& name) const {
    // Relies on the clamping of a stop past the end. Half the maximum leaves room for adding to
    // the stop without overflow.
    return fetch(name, 0, std::numeric_limits<std::int64_t>::max() / 2);
}

}  // namespace loxtyper::io
