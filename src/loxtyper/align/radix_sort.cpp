#include "loxtyper/align/radix_sort.hpp"

#include <array>
#include <cstdint>

extern "C" {
void __wrap_radix_sort_128x(mm128_t* beg, mm128_t* end);
}

namespace loxtyper::align {
namespace {

// minimap2's parameters (ksort.h): a byte per level, and ranges of up to 64
// records sorted by insertion.
constexpr int kBits = 8;
constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
constexpr std::ptrdiff_t kMinSize = 64;
constexpr int kTopShift = 56;  // the key's first byte

struct Bucket {
    mm128_t* b;
    mm128_t* e;
};

void insertion_sort(mm128_t* beg, mm128_t* end) {
    for (mm128_t* i = beg + 1; i < end; ++i) {
        if (i->x < (i - 1)->x) {
            const mm128_t tmp = *i;
            mm128_t* j = i;
            for (; j > beg && tmp.x < (j - 1)->x; --j) *j = *(j - 1);
            *j = tmp;
        }
    }
}

// The shift of the first byte at or below `s` in which some keys of the
// range differ, or -1 when they are all equal there and below.
int first_differing_level(const mm128_t* beg, const mm128_t* end, int s) {
    std::uint64_t differ = 0;
    const std::uint64_t first = beg->x;
    for (const mm128_t* i = beg; i != end; ++i) differ |= i->x ^ first;
    for (; s >= 0; s -= kBits) {
        if ((differ >> s & kMask) != 0) return s;
    }
    return -1;
}

// One level of minimap2's rs_sort on more than kMinSize records, after the
// levels whose byte all of them share.
void sort_level(mm128_t* beg, mm128_t* end, int s) {
    s = first_differing_level(beg, end, s);
    // All keys equal from here down: minimap2's passes move nothing.
    if (s < 0) return;
    std::array<Bucket, std::size_t{1} << kBits> b;
    for (Bucket& k : b) k.b = k.e = beg;
    for (mm128_t* i = beg; i != end; ++i) ++b[i->x >> s & kMask].e;
    for (std::size_t k = 1; k < b.size(); ++k) {
        b[k].e += b[k - 1].e - beg;
        b[k].b = b[k - 1].e;
    }
    for (std::size_t k = 0; k < b.size();) {
        Bucket& bk = b[k];
        if (bk.b != bk.e) {
            Bucket* l = &b[bk.b->x >> s & kMask];
            if (l != &bk) {
                mm128_t tmp = *bk.b;
                do {
                    const mm128_t swap = tmp;
                    tmp = *l->b;
                    *l->b++ = swap;
                    l = &b[tmp.x >> s & kMask];
                } while (l != &bk);
                *bk.b++ = tmp;
            } else {
                ++bk.b;
            }
        } else {
            ++k;
        }
    }
    b[0].b = beg;
    for (std::size_t k = 1; k < b.size(); ++k) b[k].b = b[k - 1].e;
    if (s == 0) return;
    const int next = s > kBits ? s - kBits : 0;
    for (const Bucket& k : b) {
        if (k.e - k.b > kMinSize) {
            sort_level(k.b, k.e, next);
        } else if (k.e - k.b > 1) {
            insertion_sort(k.b, k.e);
        }
    }
}

}  // namespace

void radix_sort_128x(mm128_t* beg, mm128_t* end) {
    if (end - beg <= kMinSize) {
        insertion_sort(beg, end);
    } else {
        sort_level(beg, end, kTopShift);
    }
}

}  // namespace loxtyper::align

extern "C" void __wrap_radix_sort_128x(mm128_t* beg, mm128_t* end) { loxtyper::align::radix_sort_128x(beg, end); }
