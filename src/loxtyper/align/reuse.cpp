#include "loxtyper/align/reuse.hpp"

#include <minimap.h>

#include "loxtyper/align/global_band.hpp"
#include "loxtyper/align/ksw.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The two steps are reached through the linker's --wrap (see the align
// layer's CMakeLists.txt): minimap2's calls land in the __wrap_ functions,
// and __real_ is minimap2's own code.
extern "C" {
extern unsigned char seq_nt4_table[256];
void __real_mm_sketch(void* km, const char* str, int len, int w, int k, std::uint32_t rid, int is_hpc, mm128_v* p);
void __wrap_mm_sketch(void* km, const char* str, int len, int w, int k, std::uint32_t rid, int is_hpc, mm128_v* p);
void __real_mm_seed_mz_flt(void* km, mm128_v* mv, std::int32_t q_occ_max, float q_occ_frac);
void __wrap_mm_seed_mz_flt(void* km, mm128_v* mv, std::int32_t q_occ_max, float q_occ_frac);
void __wrap_ksw_extd2_sse(void* km, int qlen, const std::uint8_t* query, int tlen, const std::uint8_t* target,
                          std::int8_t m, const std::int8_t* mat, std::int8_t q, std::int8_t e, std::int8_t q2,
                          std::int8_t e2, int w, int zdrop, int end_bonus, int flag, ksw_extz_t* ez);
}

namespace loxtyper::align {
namespace {

// Entries (key, then value) packed one after another in one buffer, found
// through an open-addressing table of their offsets: a few bytes of upkeep
// an entry, and the buffer never grows past its capacity.
class Generation {
public:
    explicit Generation(std::size_t capacity) : capacity_(capacity), slots_(kSlots, 0) {}

    std::span<const char> find(std::string_view key, std::size_t hash) const {
        for (std::size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
            const std::uint32_t at = slots_[i];
            if (at == 0) return {};
            const Header h = header(at - 1);
            const char* entry = data_.data() + at - 1 + sizeof(Header);
            if (h.key == key.size() && std::memcmp(entry, key.data(), key.size()) == 0) {
                return {entry + h.key, h.value};
            }
        }
    }

    // False when the entry does not fit; nothing is added then.
    bool add(std::string_view key, std::size_t hash, std::span<const char> value) {
        const std::size_t need = sizeof(Header) + key.size() + value.size();
        if (data_.size() + need > capacity_ || (entries_ + 1) * 2 > kSlots) return false;
        if (data_.capacity() < capacity_) data_.reserve(capacity_);
        std::size_t i = hash & (kSlots - 1);
        while (slots_[i] != 0) i = (i + 1) & (kSlots - 1);
        slots_[i] = static_cast<std::uint32_t>(data_.size() + 1);
        const Header h{static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(value.size())};
        const char* hp = reinterpret_cast<const char*>(&h);
        data_.insert(data_.end(), hp, hp + sizeof h);
        data_.insert(data_.end(), key.begin(), key.end());
        data_.insert(data_.end(), value.begin(), value.end());
        ++entries_;
        return true;
    }

    void clear() {
        data_.clear();
        std::fill(slots_.begin(), slots_.end(), 0);
        entries_ = 0;
    }

private:
    struct Header {
        std::uint32_t key;
        std::uint32_t value;
    };
    static constexpr std::size_t kSlots = std::size_t{1} << 14;

    Header header(std::size_t at) const {
        Header h;
        std::memcpy(&h, data_.data() + at, sizeof h);
        return h;
    }

    std::size_t capacity_;
    std::vector<char> data_;
    std::vector<std::uint32_t> slots_;
    std::size_t entries_ = 0;
};

// The last few queries sketched under a scope, by their very text. The
// read table sketches each read once for every candidate, and genomic
// refinement each query (threads may interleave several): told apart by
// comparing the text as it is, a query comes back for a fraction of what
// packing and hashing its memo key costs.
class RecentSketches {
public:
    const std::vector<mm128_t>* find(const char* str, int len, int w, int k, std::uint32_t rid, int is_hpc) const {
        for (const Entry& e : entries_) {
            if (e.len == len && e.w == w && e.k == k && e.rid == rid && e.is_hpc == is_hpc &&
                std::memcmp(e.text.data(), str, static_cast<std::size_t>(len)) == 0) {
                return &e.sketch;
            }
        }
        return nullptr;
    }

    void add(const char* str, int len, int w, int k, std::uint32_t rid, int is_hpc, std::span<const mm128_t> sketch) {
        if (static_cast<std::size_t>(len) > kLongestText) return;
        Entry& e = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        e = Entry{len, w, k, is_hpc, rid, {}, {}};
        e.text.assign(str, static_cast<std::size_t>(len));
        e.sketch.assign(sketch.begin(), sketch.end());
    }

private:
    // Reads as the table takes them are a few kilobases.
    static constexpr std::size_t kLongestText = std::size_t{32} << 10;
    struct Entry {
        int len = -1, w = 0, k = 0, is_hpc = 0;
        std::uint32_t rid = 0;
        std::string text;
        std::vector<mm128_t> sketch;
    };
    std::array<Entry, 8> entries_;
    std::size_t next_ = 0;
};

// The last few query sketches that minimap2 thinned of their most repeated
// minimizers (a read's sketch once it has more minimizers than the
// occurrence cap), before and after, compared in full. The read table asks
// for the same read's sketch to be thinned once for every candidate, and the
// thinning sorts the whole sketch.
class RecentFilters {
public:
    const std::vector<mm128_t>* find(const mm128_v& mv, std::int32_t q_occ_max, float q_occ_frac) const {
        for (const Entry& e : entries_) {
            if (e.q_occ_max == q_occ_max && std::memcmp(&e.q_occ_frac, &q_occ_frac, sizeof q_occ_frac) == 0 &&
                e.before.size() == mv.n && std::memcmp(e.before.data(), mv.a, mv.n * sizeof(mm128_t)) == 0) {
                return &e.after;
            }
        }
        return nullptr;
    }

    void add(std::span<const mm128_t> before, std::int32_t q_occ_max, float q_occ_frac,
             std::span<const mm128_t> after) {
        if (before.size() > kMostMinimizers) return;
        Entry& e = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        e.q_occ_max = q_occ_max;
        e.q_occ_frac = q_occ_frac;
        e.before.assign(before.begin(), before.end());
        e.after.assign(after.begin(), after.end());
    }

private:
    // About what a 40 kb read has: 128 kB a sketch.
    static constexpr std::size_t kMostMinimizers = std::size_t{8} << 10;
    struct Entry {
        std::int32_t q_occ_max = -1;
        float q_occ_frac = 0.0F;
        std::vector<mm128_t> before, after;
    };
    std::array<Entry, 4> entries_;
    std::size_t next_ = 0;
};

// Two generations: when the newer is full the older is emptied and takes
// its place, and an entry found in the older is copied to the newer, so
// what keeps being asked for stays.
class Memo {
public:
    std::span<const char> find(std::string_view key) {
        const std::size_t hash = std::hash<std::string_view>{}(key);
        if (auto v = gens_[newer_].find(key, hash); v.data()) return v;
        const auto v = gens_[1 - newer_].find(key, hash);
        if (!v.data()) return {};
        // Copied out first: the older generation may be emptied to make room.
        value_.assign(v.begin(), v.end());
        add(key, hash, value_);
        return value_;
    }

    void add(std::string_view key, std::span<const char> value) { add(key, std::hash<std::string_view>{}(key), value); }

    ReuseCounts counts;
    bool sketches = false;  // the open scope reuses sketches
    RecentSketches recent;
    RecentFilters filters;

private:
    void add(std::string_view key, std::size_t hash, std::span<const char> value) {
        if (gens_[newer_].add(key, hash, value)) return;
        newer_ = 1 - newer_;
        gens_[newer_].clear();
        (void)gens_[newer_].add(key, hash, value);  // an entry too large for a generation is not kept
    }

    Generation gens_[2] = {Generation(kReuseBytes / 2), Generation(kReuseBytes / 2)};
    int newer_ = 0;
    std::vector<char> value_;
};

Memo& thread_memo() {
    thread_local Memo memo;
    return memo;
}

thread_local Memo* active = nullptr;

// minimap2 reads a base only through this table, so two texts with equal
// codes sketch alike.
std::uint8_t code_of(char c) { return seq_nt4_table[static_cast<unsigned char>(c)]; }

template <class T>
void put(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Appends n codes 0 to 4 to a key: four to a byte when all are below 4 (the
// usual case), else one to a byte, a tag byte telling the two apart. Keys
// run to thousands of bases for every alignment and sketch asked for, so
// the codes are tested and packed eight at a time.
void put_codes(std::string& key, const std::uint8_t* codes, std::size_t n) {
    constexpr std::uint64_t kHighBits = 0xFCFCFCFCFCFCFCFCull;  // set in a byte of 4 or more
    bool plain = true;
    std::size_t i = 0;
    for (; plain && i + 8 <= n; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, codes + i, 8);
        plain = (word & kHighBits) == 0;
    }
    for (; plain && i < n; ++i) plain = codes[i] < 4;
    key.push_back(plain ? 'p' : 'r');
    if (!plain) {
        key.append(reinterpret_cast<const char*>(codes), n);
        return;
    }
    const std::size_t at = key.size();
    key.resize(at + (n + 3) / 4);
    char* out = key.data() + at;
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        // Eight bytes of two bits each folded into sixteen bits, the first
        // code lowest, as the byte-by-byte packing below lays them out.
        std::uint64_t x = 0;
        std::memcpy(&x, codes + j, 8);
        x = (x | x >> 6) & 0x000F000F000F000Full;
        x = (x | x >> 12) & 0x000000FF000000FFull;
        x = (x | x >> 24) & 0xFFFFull;
        out[j / 4] = static_cast<char>(x & 0xFF);
        out[j / 4 + 1] = static_cast<char>(x >> 8);
    }
    for (; j < n; j += 4) {
        unsigned byte = 0;
        for (std::size_t k = j; k < j + 4 && k < n; ++k) byte |= static_cast<unsigned>(codes[k]) << (2 * (k - j));
        out[j / 4] = static_cast<char>(byte);
    }
}

// The same for text, through minimap2's base codes.
void put_text_codes(std::string& key, const char* text, std::size_t n) {
    thread_local std::vector<std::uint8_t> codes;
    codes.resize(n);
    for (std::size_t i = 0; i < n; ++i) codes[i] = code_of(text[i]);
    put_codes(key, codes.data(), n);
}

// The key of a call, built in place (a call reuses the thread's buffer).
std::string& fresh_key() {
    thread_local std::string key;
    key.clear();
    return key;
}

template <class T>
std::span<const char> bytes_of(const T* p, std::size_t n) {
    return {reinterpret_cast<const char*>(p), n * sizeof(T)};
}

}  // namespace

namespace {

// One sequence's sketch, once worked out: its parameters and minimizers,
// eight bytes each. minimap2 keeps a minimizer in sixteen, (hash << 8 | span,
// rid << 32 | position << 1 | strand); without homopolymer compression the
// span is k, the hash of k <= 16 bases has at most 32 bits and the first
// segment's rid is 0, so the hash and the low half of the second word say
// it all. A sketch outside that form is not kept (`kept` false).
struct StoredSketch {
    int len, w, k, is_hpc;
    std::uint32_t rid;
    bool kept = false;
    std::vector<std::uint64_t> minimizers;  // hash << 32 | position << 1 | strand
};

StoredSketch store_of(const mm128_v& v, int len, int w, int k, std::uint32_t rid, int is_hpc) {
    StoredSketch out{len, w, k, is_hpc, rid, false, {}};
    if (is_hpc != 0 || k > 16 || rid != 0) return out;
    out.minimizers.reserve(v.n);
    for (std::size_t i = 0; i < v.n; ++i) {
        const mm128_t& m = v.a[i];
        if ((m.x & 0xff) != static_cast<std::uint64_t>(k) || (m.x >> 40) != 0 || (m.y >> 32) != 0) {
            out.minimizers.clear();
            return out;
        }
        out.minimizers.push_back((m.x >> 8) << 32 | m.y);
    }
    out.kept = true;
    return out;
}

}  // namespace

struct SketchStore::Slots {
    std::unordered_map<const char*, std::size_t> slot_of;  // by the sequence's first byte
    std::vector<std::size_t> lengths;
    // Per slot, its sequence's first byte when the slot is the one slot_of
    // gives for it, else nullptr.
    std::vector<const char*> first_byte;
    // Published once with a compare-and-swap; a thread that loses the race
    // drops its own copy.
    std::unique_ptr<std::atomic<const StoredSketch*>[]> sketches;

    mutable std::atomic<std::size_t> bytes{0};  // counted against kSketchStoreBytes

    ~Slots();
};

// Bytes kept by all stores of the process.
std::atomic<std::size_t> stored_bytes{0};

// What a kept sketch of n minimizers costs, with its allocations' upkeep.
std::size_t kept_bytes(std::size_t n) { return sizeof(StoredSketch) + 8 * n + 32; }

SketchStore::Slots::~Slots() {
    for (std::size_t i = 0; i < lengths.size(); ++i) delete sketches[i].load();
    stored_bytes.fetch_sub(bytes.load(), std::memory_order_relaxed);
}

SketchStore::SketchStore(std::span<const std::string_view> sequences) : slots_(std::make_unique<Slots>()) {
    slots_->sketches = std::make_unique<std::atomic<const StoredSketch*>[]>(sequences.size());
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        slots_->sketches[i].store(nullptr);
        slots_->lengths.push_back(sequences[i].size());
        const bool added = !sequences[i].empty() && slots_->slot_of.emplace(sequences[i].data(), i).second;
        slots_->first_byte.push_back(added ? sequences[i].data() : nullptr);
    }
}

SketchStore::~SketchStore() = default;

std::size_t SketchStore::kept() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < slots_->lengths.size(); ++i) {
        const StoredSketch* have = slots_->sketches[i].load(std::memory_order_acquire);
        n += have && have->kept;
    }
    return n;
}

namespace {
thread_local const SketchStore::Slots* store_in_use = nullptr;
constexpr std::size_t kNoSlot = ~std::size_t{0};
thread_local std::size_t expected_slot = kNoSlot;  // of store_in_use
}  // namespace

SketchScope::SketchScope(const SketchStore& store) : outer_(store_in_use), outer_expected_(expected_slot) {
    store_in_use = store.slots_.get();
    expected_slot = kNoSlot;
}

SketchScope::~SketchScope() {
    store_in_use = outer_;
    expected_slot = outer_expected_;
}

void SketchScope::expect(std::size_t slot) { expected_slot = slot; }

namespace {

// The slot of `str` in `store`: the expected one when it holds `str`, else
// by look-up; kNoSlot when none.
std::size_t slot_of(const SketchStore::Slots& store, const char* str) {
    const std::size_t expected = std::exchange(expected_slot, kNoSlot);
    if (expected < store.first_byte.size() && store.first_byte[expected] == str) return expected;
    const auto at = store.slot_of.find(str);
    return at == store.slot_of.end() ? kNoSlot : at->second;
}

// The stored sketch of `str`, worked out now if it is the first call; null
// when the store does not hold it (other bytes, or other parameters).
const StoredSketch* stored_sketch(const SketchStore::Slots& store, void* km, const char* str, int len, int w, int k,
                                  std::uint32_t rid, int is_hpc) {
    const std::size_t at = slot_of(store, str);
    if (at == kNoSlot || store.lengths[at] != static_cast<std::size_t>(len)) return nullptr;
    std::atomic<const StoredSketch*>& slot = store.sketches[at];
    const StoredSketch* have = slot.load(std::memory_order_acquire);
    if (!have) {
        // Past the budget, sketches are no longer kept. The bytes are
        // claimed before the sketch is worked out, from the count minimap2's
        // spacing leads one to expect (two minimizers every w + 1 bases), so
        // that a sequence left out is sketched only once.
        const std::size_t bytes = kept_bytes(2 * static_cast<std::size_t>(len) / (std::max(w, 1) + 1) + 1);
        if (stored_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes > kSketchStoreBytes) {
            stored_bytes.fetch_sub(bytes, std::memory_order_relaxed);
            return nullptr;
        }
        mm128_v v{0, 0, nullptr};
        __real_mm_sketch(km, str, len, w, k, rid, is_hpc, &v);
        auto made = std::make_unique<StoredSketch>(store_of(v, len, w, k, rid, is_hpc));
        kfree(km, v.a);
        const std::size_t actual = kept_bytes(made->minimizers.size());
        const StoredSketch* expected = nullptr;
        if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
            have = made.release();
            stored_bytes.fetch_add(actual, std::memory_order_relaxed);
            store.bytes.fetch_add(actual, std::memory_order_relaxed);
        } else {
            have = expected;
        }
        stored_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    }
    if (!have->kept || have->len != len || have->w != w || have->k != k || have->is_hpc != is_hpc || have->rid != rid) {
        return nullptr;
    }
    return have;
}

}  // namespace

ReuseScope::ReuseScope(Reuse what) : outer_(active == nullptr) {
    if (!outer_) return;
    active = &thread_memo();
    active->sketches = what == Reuse::SketchesAndAlignments;
}

ReuseScope::~ReuseScope() {
    if (outer_) active = nullptr;
}

ReuseCounts reuse_counts() { return thread_memo().counts; }

namespace {
thread_local SketchCapture* capture_in_use = nullptr;
}  // namespace

SketchCapture::SketchCapture() : outer_(capture_in_use) { capture_in_use = this; }

SketchCapture::~SketchCapture() { capture_in_use = outer_; }

namespace {

// Room in minimap2's minimizer vector for n more, from its own allocator.
mm128_t* append_room(void* km, mm128_v* p, std::size_t n) {
    if (p->m < p->n + n) {
        p->m = p->n + n;
        p->a = static_cast<mm128_t*>(krealloc(km, p->a, p->m * sizeof(mm128_t)));
    }
    return p->a + p->n;
}

void sketch(void* km, const char* str, int len, int w, int k, std::uint32_t rid, int is_hpc, mm128_v* p) {
    if (store_in_use && len > 0) {
        if (const StoredSketch* stored = stored_sketch(*store_in_use, km, str, len, w, k, rid, is_hpc)) {
            const std::size_t n = stored->minimizers.size();
            mm128_t* out = append_room(km, p, n);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t packed = stored->minimizers[i];
                out[i].x = (packed >> 32) << 8 | static_cast<std::uint64_t>(k);
                out[i].y = packed & 0xffffffffu;
            }
            p->n += n;
            return;
        }
    }
    Memo* memo = active;
    if (!memo || !memo->sketches || len <= 0) return __real_mm_sketch(km, str, len, w, k, rid, is_hpc, p);
    ++memo->counts.sketches;
    // From bytes: the memo keeps its values unaligned.
    const auto append = [&](std::span<const char> found) {
        const std::size_t n = found.size() / sizeof(mm128_t);
        mm128_t* out = append_room(km, p, n);
        if (n > 0) std::memcpy(out, found.data(), n * sizeof(mm128_t));
        p->n += n;
    };
    if (const std::vector<mm128_t>* recent = memo->recent.find(str, len, w, k, rid, is_hpc)) {
        ++memo->counts.sketches_reused;
        append(bytes_of(recent->data(), recent->size()));
        return;
    }
    std::string& key = fresh_key();
    for (const int v : {0, len, w, k, is_hpc}) put(key, v);
    put(key, rid);
    put_text_codes(key, str, static_cast<std::size_t>(len));
    const std::size_t before = p->n;
    if (const auto found = memo->find(key); found.data()) {
        ++memo->counts.sketches_reused;
        append(found);
    } else {
        __real_mm_sketch(km, str, len, w, k, rid, is_hpc, p);
        memo->add(key, bytes_of(p->a + before, p->n - before));
    }
    memo->recent.add(str, len, w, k, rid, is_hpc, {p->a + before, p->n - before});
}

void filter_sketch(void* km, mm128_v* mv, std::int32_t q_occ_max, float q_occ_frac) {
    Memo* memo = active;
    // Under the cap minimap2 leaves the sketch as it is, at no cost.
    if (!memo || !memo->sketches || q_occ_max <= 0 || !(q_occ_frac > 0.0F) ||
        mv->n <= static_cast<std::size_t>(q_occ_max)) {
        return __real_mm_seed_mz_flt(km, mv, q_occ_max, q_occ_frac);
    }
    ++memo->counts.thinnings;
    if (const std::vector<mm128_t>* after = memo->filters.find(*mv, q_occ_max, q_occ_frac)) {
        ++memo->counts.thinnings_reused;
        if (after->size() > mv->m) {
            mv->m = after->size();
            mv->a = static_cast<mm128_t*>(krealloc(km, mv->a, mv->m * sizeof(mm128_t)));
        }
        if (!after->empty()) std::memcpy(mv->a, after->data(), after->size() * sizeof(mm128_t));
        mv->n = after->size();
        return;
    }
    thread_local std::vector<mm128_t> before;
    before.assign(mv->a, mv->a + mv->n);
    __real_mm_seed_mz_flt(km, mv, q_occ_max, q_occ_frac);
    memo->filters.add(before, q_occ_max, q_occ_frac, {mv->a, mv->n});
}

// ksw_extd2_sse's result: a gap filled end to end over the whole matrix
// from the narrow band when it proves to give the same (global_band.hpp),
// anything else from minimap2's own function.
void fill_or_extend(void* km, int qlen, const std::uint8_t* query, int tlen, const std::uint8_t* target, std::int8_t m,
                    const std::int8_t* mat, std::int8_t q, std::int8_t e, std::int8_t q2, std::int8_t e2, int w,
                    int zdrop, int end_bonus, int flag, ksw_extz_t* ez) {
    const bool whole_matrix = w < 0 || w >= std::max(qlen, tlen);
    if (flag == KSW_EZ_APPROX_MAX && whole_matrix &&
        global_align_banded(km, qlen, query, tlen, target, m, mat, q, e, q2, e2, ez)) {
        return;
    }
    __real_ksw_extd2_sse(km, qlen, query, tlen, target, m, mat, q, e, q2, e2, w, zdrop, end_bonus, flag, ez);
}

void align(void* km, int qlen, const std::uint8_t* query, int tlen, const std::uint8_t* target, std::int8_t m,
           const std::int8_t* mat, std::int8_t q, std::int8_t e, std::int8_t q2, std::int8_t e2, int w, int zdrop,
           int end_bonus, int flag, ksw_extz_t* ez) {
    Memo* memo = active;
    if (!memo || qlen < 0 || tlen < 0 || m <= 0) {
        return fill_or_extend(km, qlen, query, tlen, target, m, mat, q, e, q2, e2, w, zdrop, end_bonus, flag, ez);
    }
    ++memo->counts.alignments;
    std::string& key = fresh_key();
    for (const int v : {1, qlen, tlen, int{m}, int{q}, int{e}, int{q2}, int{e2}, w, zdrop, end_bonus, flag})
        put(key, v);
    key.append(reinterpret_cast<const char*>(mat), static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
    put_codes(key, query, static_cast<std::size_t>(qlen));
    put_codes(key, target, static_cast<std::size_t>(tlen));
    // The value: every field of the result but the CIGAR's buffer, then the CIGAR.
    if (const auto found = memo->find(key); found.data()) {
        ++memo->counts.alignments_reused;
        const int m_cigar = ez->m_cigar;
        std::uint32_t* cigar = ez->cigar;
        std::memcpy(static_cast<void*>(ez), found.data(), sizeof(ksw_extz_t));
        const auto n = static_cast<std::size_t>(ez->n_cigar);
        if (n > static_cast<std::size_t>(m_cigar)) {
            cigar = static_cast<std::uint32_t*>(krealloc(km, cigar, n * sizeof(std::uint32_t)));
            ez->m_cigar = ez->n_cigar;
        } else {
            ez->m_cigar = m_cigar;
        }
        ez->cigar = cigar;
        if (n > 0) std::memcpy(cigar, found.data() + sizeof(ksw_extz_t), n * sizeof(std::uint32_t));
        return;
    }
    fill_or_extend(km, qlen, query, tlen, target, m, mat, q, e, q2, e2, w, zdrop, end_bonus, flag, ez);
    thread_local std::vector<char> value;
    ksw_extz_t fields = *ez;
    fields.cigar = nullptr;
    fields.m_cigar = 0;
    const auto head = bytes_of(&fields, 1);
    const auto ops = bytes_of(ez->cigar, static_cast<std::size_t>(ez->n_cigar));
    value.assign(head.begin(), head.end());
    value.insert(value.end(), ops.begin(), ops.end());
    memo->add(key, value);
}

}  // namespace
}  // namespace loxtyper::align

extern "C" void __wrap_mm_sketch(void* km, const char* str, int len, int w, int k, std::uint32_t rid, int is_hpc,
                                 mm128_v* p) {
    const std::size_t before = p->n;
    loxtyper::align::sketch(km, str, len, w, k, rid, is_hpc, p);
    if (loxtyper::align::SketchCapture* capture = loxtyper::align::capture_in_use) {
        for (std::size_t i = before; i < p->n; ++i) capture->add(p->a[i].x >> 8);
    }
}

extern "C" void __wrap_mm_seed_mz_flt(void* km, mm128_v* mv, std::int32_t q_occ_max, float q_occ_frac) {
    loxtyper::align::filter_sketch(km, mv, q_occ_max, q_occ_frac);
}

extern "C" void __wrap_ksw_extd2_sse(void* km, int qlen, const std::uint8_t* query, int tlen,
                                     const std::uint8_t* target, std::int8_t m, const std::int8_t* mat, std::int8_t q,
                                     std::int8_t e, std::int8_t q2, std::int8_t e2, int w, int zdrop, int end_bonus,
                                     int flag, ksw_extz_t* ez) {
    loxtyper::align::align(km, qlen, query, tlen, target, m, mat, q, e, q2, e2, w, zdrop, end_bonus, flag, ez);
}
