#pragma once
// The material the program carries inside its binary: the three reference
// tables and the groups table (Parquet bytes) of one IPD-IMGT/HLA release,
// the gdna table's sequences packed apart (reference/sequence_pack.hpp), the
// gzip locus guide and the release text. Defined by the loxtyper_carried
// library.
#include <span>
#include <string_view>

extern "C" {
extern const unsigned char loxtyper_carried_gdna[];
extern const unsigned char loxtyper_carried_gdna_end[];
extern const unsigned char loxtyper_carried_gdna_sequences[];
extern const unsigned char loxtyper_carried_gdna_sequences_end[];
extern const unsigned char loxtyper_carried_cdna_sequences[];
extern const unsigned char loxtyper_carried_cdna_sequences_end[];
extern const unsigned char loxtyper_carried_cdna_positions[];
extern const unsigned char loxtyper_carried_cdna_positions_end[];
extern const unsigned char loxtyper_carried_groups[];
extern const unsigned char loxtyper_carried_groups_end[];
extern const unsigned char loxtyper_carried_guide[];
extern const unsigned char loxtyper_carried_guide_end[];
extern const char loxtyper_carried_release[];
}

namespace loxtyper::carried {

// Without its Sequence column: those are gdna_sequences().
inline std::span<const unsigned char> gdna() { return {loxtyper_carried_gdna, loxtyper_carried_gdna_end}; }
inline std::span<const unsigned char> gdna_sequences() {
    return {loxtyper_carried_gdna_sequences, loxtyper_carried_gdna_sequences_end};
}
inline std::span<const unsigned char> cdna_sequences() {
    return {loxtyper_carried_cdna_sequences, loxtyper_carried_cdna_sequences_end};
}
inline std::span<const unsigned char> cdna_positions() {
    return {loxtyper_carried_cdna_positions, loxtyper_carried_cdna_positions_end};
}
// No rows when the release was built without its group files.
inline std::span<const unsigned char> groups() { return {loxtyper_carried_groups, loxtyper_carried_groups_end}; }
inline std::span<const unsigned char> guide_gz() { return {loxtyper_carried_guide, loxtyper_carried_guide_end}; }
// For example "IPD-IMGT/HLA 3.31.0 (2018-01)".
inline std::string_view release() { return loxtyper_carried_release; }

}  // namespace loxtyper::carried
