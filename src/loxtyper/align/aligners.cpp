#include "loxtyper/align/aligners.hpp"

#include <fmt/format.h>
#include <minimap.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <system_error>

#include "loxtyper/align/index_lookup.hpp"
#include "loxtyper/align/reuse.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"

namespace loxtyper::align {
namespace {

constexpr std::string_view kCigarOps = "MIDNSHP=X";
constexpr const char* kSingleSequenceName = "N/A";

// minimap2 keeps a per-thread memory pool in its thread buffer. It trims
// only very large pools itself, so a long-lived worker thread renews its
// buffer after this many mappings to give the memory back.
constexpr unsigned kRenewBufferAfter = 4096;

// The calling thread's minimap2 buffers: the mapping buffer and the growing
// text buffer of mm_gen_cs (allocated with plain realloc, as minimap2 does
// when given no memory pool).
class ThreadBuffers {
public:
    ThreadBuffers() = default;
    ThreadBuffers(const ThreadBuffers&) = delete;
    ThreadBuffers& operator=(const ThreadBuffers&) = delete;
    ~ThreadBuffers() {
        if (tbuf_) mm_tbuf_destroy(tbuf_);
        std::free(cs_);
    }

    mm_tbuf_t* tbuf() {
        if (tbuf_ && uses_ >= kRenewBufferAfter) {
            mm_tbuf_destroy(tbuf_);
            tbuf_ = nullptr;
        }
        if (!tbuf_) {
            tbuf_ = mm_tbuf_init();
            uses_ = 0;
        }
        ++uses_;
        return tbuf_;
    }

    // The short-form cs string of one hit; `query` must be NUL-terminated
    // (minimap2 measures it with strlen).
    std::string gen_cs(const mm_idx_t* index, const mm_reg1_t& reg, const char* query) {
        const int n = mm_gen_cs(nullptr, &cs_, &cs_cap_, index, &reg, query, 1);
        if (n <= 0 || cs_ == nullptr) return {};
        return std::string(cs_, static_cast<std::size_t>(n));
    }

private:
    mm_tbuf_t* tbuf_ = nullptr;
    unsigned uses_ = 0;
    char* cs_ = nullptr;
    int cs_cap_ = 0;
};

ThreadBuffers& thread_buffers() {
    thread_local ThreadBuffers buffers;
    return buffers;
}

// Owns the array mm_map returns and the alignment record of each entry.
class RegsOwner {
public:
    RegsOwner(mm_reg1_t* regs, int n) : regs_(regs), n_(regs ? n : 0) {}
    RegsOwner(const RegsOwner&) = delete;
    RegsOwner& operator=(const RegsOwner&) = delete;
    ~RegsOwner() {
        for (int i = 0; i < n_; ++i) std::free(regs_[i].p);
        std::free(regs_);
    }

private:
    mm_reg1_t* regs_;
    int n_;
};

Alignment to_alignment(const mm_reg1_t& r) {
    const mm_extra_t& p = *r.p;
    Alignment aln;
    aln.nm = r.blen - r.mlen + static_cast<std::int32_t>(p.n_ambi);
    aln.cigar.reserve(p.n_cigar);
    for (std::uint32_t i = 0; i < p.n_cigar; ++i) {
        const std::uint32_t len = p.cigar[i] >> 4;
        const std::uint32_t op = p.cigar[i] & 0xf;
        const char c = op < kCigarOps.size() ? kCigarOps[op] : '?';
        aln.cigar.emplace_back(len, c);
        fmt::format_to(std::back_inserter(aln.cigar_text), "{}{}", len, c);
    }
    return aln;
}

Error build_failed(std::string_view message, const Error& error) {
    log::error(kAlignersTarget, "{}", message);
    log::trace(kAlignersTarget, "{}", error.message);
    return make_error(fmt::format("{}: {}", message, error.message));
}

}  // namespace

struct SeqAligner::State {
    mm_idxopt_t idxopt{};
    mm_mapopt_t mapopt{};
    unsigned threads = 1;
    mm_idx_t* index = nullptr;
    std::unique_ptr<IndexLookup> lookup;  // for a one-sequence index

    // A null preset restores minimap2's defaults (mm_idxopt_init is not
    // public in this minimap2's header).
    State() { mm_set_opt(nullptr, &idxopt, &mapopt); }
    ~State() {
        if (index) mm_idx_destroy(index);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

namespace {

// minimap2 gives an index 2^bucket_bits hash buckets (16,384 by default),
// allocated, walked and freed whole however few minimizers it holds. Typing
// builds thousands of indexes over one allele or one read, where that was
// most of the cost of building and freeing them. A minimizer's bucket is
// only where its positions are kept, never what they are, so the hits do
// not change. Each bucket that holds anything is a sorted array and a hash
// table of its own, three allocations or more, so buckets of a few dozen
// minimizers each (two every w + 1 bases are expected): with one apiece, as
// before, freeing these indexes was 2% of call-reads' CPU. The
// look-ups go through IndexLookup's own table whatever the bucket size.
constexpr std::size_t kMinimizersPerBucket = 64;

int bucket_bits_for(std::size_t length, const mm_idxopt_t& idxopt) {
    const std::size_t minimizers = 2 * length / (static_cast<std::size_t>(std::max<short>(idxopt.w, 1)) + 1) + 1;
    int bits = 4;
    while (bits < idxopt.bucket_bits && (std::size_t{1} << bits) * kMinimizersPerBucket < minimizers) ++bits;
    return std::min<int>(bits, idxopt.bucket_bits);
}

template <class Tune>
Result<SeqAligner> build_single(std::string_view preset, std::string_view seq, unsigned threads, Tune tune) {
    auto aligner = SeqAligner::with_preset(preset, threads);
    if (!aligner) return aligner.error();
    tune(aligner->state());
    if (auto st = aligner->set_index_sequence(seq); !st) return st.error();
    return aligner;
}

}  // namespace

void sync_minimap2_verbosity() {
    // minimap2 prints its own progress and error lines, unformatted, on
    // standard error; every failure it has is also in a return value that is
    // logged here, so its printing stays off at every log level. It reads
    // this global from every thread; an atomic store keeps concurrent
    // builders from racing on it.
    const int wanted = 0;
    if (__atomic_load_n(&mm_verbose, __ATOMIC_RELAXED) != wanted) {
        __atomic_store_n(&mm_verbose, wanted, __ATOMIC_RELAXED);
    }
}

SeqAligner::SeqAligner() : state_(std::make_unique<State>()) {}

Result<SeqAligner> SeqAligner::with_preset(std::string_view preset, unsigned threads) {
    SeqAligner aligner;
    const std::string name(preset);
    if (mm_set_opt(name.c_str(), &aligner.state_->idxopt, &aligner.state_->mapopt) < 0) {
        return make_error(fmt::format("Unknown minimap2 preset {}", preset));
    }
    aligner.state_->threads = threads;
    return aligner;
}

SeqAligner::~SeqAligner() = default;
SeqAligner::SeqAligner(SeqAligner&& other) noexcept = default;
SeqAligner& SeqAligner::operator=(SeqAligner&& other) noexcept = default;

SeqAligner::State& SeqAligner::state() {
    // A moved-from aligner starts again from minimap2's defaults.
    if (!state_) state_ = std::make_unique<State>();
    return *state_;
}

void SeqAligner::enable_cigar() { state().mapopt.flag |= MM_F_CIGAR; }

bool SeqAligner::has_index() const { return state_ && state_->index; }

std::size_t SeqAligner::sequence_count() const { return has_index() ? state_->index->n_seq : 0; }

Status SeqAligner::set_index_sequence(std::string_view seq) {
    State& s = state();
    if (s.index) return make_error("Index already set. Can not set sequence as index.");
    if (seq.empty()) return make_error("Sequence is empty");
    // minimap2 takes the sequence as a C string: an embedded NUL would cut it short.
    if (seq.find('\0') != std::string_view::npos) return make_error("Invalid Sequence");
    sync_minimap2_verbosity();
    const std::string text(seq);
    const char* seqs[1] = {text.c_str()};
    const char* names[1] = {kSingleSequenceName};
    SketchCapture minimizers;
    mm_idx_t* index =
        mm_idx_str(s.idxopt.w, s.idxopt.k, s.idxopt.flag & 1, bucket_bits_for(seq.size(), s.idxopt), 1, seqs, names);
    if (!index) return make_error("minimap2 could not index the sequence");
    s.index = index;
    s.lookup = std::make_unique<IndexLookup>(index, minimizers.keys());
    s.mapopt.mid_occ = 1000;
    return {};
}

Status SeqAligner::set_index_sequences(std::span<const NamedSequence> records) {
    State& s = state();
    if (s.index) return make_error("Index already set. Can not set sequence as index.");
    if (records.empty()) return make_error("No sequences");
    // minimap2 takes C strings: copies that end in NUL, and no NUL inside.
    std::vector<std::string> names, seqs;
    names.reserve(records.size());
    seqs.reserve(records.size());
    for (const NamedSequence& r : records) {
        if (r.sequence.empty()) return make_error(fmt::format("Sequence {} is empty", r.name));
        if (r.sequence.find('\0') != std::string_view::npos || r.name.find('\0') != std::string_view::npos) {
            return make_error(fmt::format("Sequence {} holds a NUL byte", r.name));
        }
        names.emplace_back(r.name);
        seqs.emplace_back(r.sequence);
    }
    std::vector<const char*> name_ptrs, seq_ptrs;
    for (std::size_t i = 0; i < records.size(); ++i) {
        name_ptrs.push_back(names[i].c_str());
        seq_ptrs.push_back(seqs[i].c_str());
    }
    sync_minimap2_verbosity();
    mm_idx_t* index = mm_idx_str(s.idxopt.w, s.idxopt.k, s.idxopt.flag & MM_I_HPC, s.idxopt.bucket_bits,
                                 static_cast<int>(records.size()), seq_ptrs.data(), name_ptrs.data());
    if (!index) return make_error("minimap2 could not index the sequences");
    s.index = index;
    mm_mapopt_update(&s.mapopt, s.index);
    if (mm_idx_index_name(s.index) != 0) log::warn(kAlignersTarget, "Duplicate sequence names in the guide");
    return {};
}

Status SeqAligner::load_index_file(const std::filesystem::path& path) {
    State& s = state();
    if (s.index) return make_error("Index already set. Can not set sequence as index.");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return make_error("File does not exist");
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) return make_error(fmt::format("Could not read {}: {}", path.string(), ec.message()));
    if (bytes == 0) return make_error("File is empty");

    sync_minimap2_verbosity();
    mm_idx_reader_t* reader = mm_idx_reader_open(path.c_str(), &s.idxopt, nullptr);
    if (!reader) return make_error(fmt::format("minimap2 could not open {}", path.string()));
    const int n_threads = static_cast<int>(std::min<unsigned>(std::max(s.threads, 1U), 64U));
    mm_idx_t* index = mm_idx_reader_read(reader, n_threads);
    mm_idx_reader_close(reader);
    if (!index) return make_error(fmt::format("minimap2 read no index from {}", path.string()));
    if (index->n_seq == 0) {
        mm_idx_destroy(index);
        return make_error(fmt::format("No sequences in {}", path.string()));
    }
    s.index = index;
    mm_mapopt_update(&s.mapopt, s.index);
    if (mm_idx_index_name(s.index) != 0) {
        log::warn(kAlignersTarget, "Duplicate sequence names in {}", path.string());
    }
    return {};
}

Result<std::vector<AlignHit>> SeqAligner::map(std::string_view query, bool with_cs) const {
    if (!has_index()) return make_error("No index");
    const State& s = *state_;
    if (query.empty()) return make_error("Sequence is empty");
    if (query.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return make_error(fmt::format("Sequence is too long ({} bases)", query.size()));
    }
    ThreadBuffers& buffers = thread_buffers();
    mm_tbuf_t* tbuf = buffers.tbuf();
    if (!tbuf) return make_error("Could not allocate a minimap2 thread buffer");

    int n = 0;
    const IndexLookupScope lookup(s.lookup.get());
    mm_reg1_t* regs = mm_map(s.index, static_cast<int>(query.size()), query.data(), &n, tbuf, &s.mapopt, nullptr);
    const RegsOwner owner(regs, n);

    std::vector<AlignHit> hits;
    if (!regs || n <= 0) return hits;
    hits.reserve(static_cast<std::size_t>(n));
    std::string query_text;  // NUL-terminated copy for mm_gen_cs, made once
    for (int i = 0; i < n; ++i) {
        const mm_reg1_t& r = regs[i];
        AlignHit& h = hits.emplace_back();
        h.query_len = static_cast<std::int32_t>(query.size());
        h.query_start = r.qs;
        h.query_end = r.qe;
        h.reverse = r.rev != 0;
        h.target_name = s.index->seq[r.rid].name ? s.index->seq[r.rid].name : "";
        h.target_len = static_cast<std::int32_t>(s.index->seq[r.rid].len);
        h.target_start = r.rs;
        h.target_end = r.re;
        h.match_len = r.mlen;
        h.block_len = r.blen;
        h.mapq = r.mapq;
        h.is_primary = r.id == r.parent;
        h.is_supplementary = r.sam_pri == 0;
        if (r.p) {
            h.alignment = to_alignment(r);
            if (with_cs) {
                if (query_text.empty()) query_text.assign(query);
                h.alignment->cs = buffers.gen_cs(s.index, r, query_text.c_str());
            }
        }
    }
    return hits;
}

Result<SeqAligner> get_g_aligner(std::string_view seq, unsigned threads) {
    auto built = build_single("map-hifi", seq, threads, [](SeqAligner::State& a) {
        a.mapopt.a = 2;
        a.mapopt.flag |= MM_F_CIGAR;
    });
    if (!built) return build_failed("Could not build allele aligner", built.error());
    return built;
}

Result<SeqAligner> get_e_aligner(std::string_view seq, unsigned threads) {
    auto built = build_single("sr", seq, threads, [](SeqAligner::State& a) {
        a.idxopt.k = 7;
        a.mapopt.best_n = 1;
        a.mapopt.flag |= MM_F_CIGAR;
    });
    if (!built) return build_failed("Could not build exon aligner", built.error());
    return built;
}

Result<SeqAligner> get_guide_aligner(std::span<const NamedSequence> records, unsigned threads) {
    auto aligner = SeqAligner::with_preset("map-hifi", threads);
    if (!aligner) return aligner.error();
    if (auto st = aligner->set_index_sequences(records); !st) return st.error();
    return aligner;
}

}  // namespace loxtyper::align
