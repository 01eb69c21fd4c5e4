#pragma once
// The Parquet footer and page-header structures, as far as this codec writes
// or reads them, with their Thrift compact encoding. Fields the reader does
// not need are skipped; only their presence is remembered where it matters
// (statistics, dictionary pages) so that inspection can report it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "loxtyper/base/result.hpp"

namespace loxtyper::parquet::format {

enum class PhysicalType : std::int32_t {
    Boolean = 0,
    Int32 = 1,
    Int64 = 2,
    Int96 = 3,
    Float = 4,
    Double = 5,
    ByteArray = 6,
    FixedLenByteArray = 7
};
enum class Repetition : std::int32_t { Required = 0, Optional = 1, Repeated = 2 };
enum class ConvertedType : std::int32_t { Utf8 = 0, List = 3, Uint32 = 13, Int32 = 17 };
enum class Encoding : std::int32_t { Plain = 0, PlainDictionary = 2, Rle = 3, BitPacked = 4, RleDictionary = 8 };
enum class Codec : std::int32_t {
    Uncompressed = 0,
    Snappy = 1,
    Gzip = 2,
    Lzo = 3,
    Brotli = 4,
    Lz4 = 5,
    Zstd = 6,
    Lz4Raw = 7
};
enum class PageType : std::int32_t { DataPage = 0, IndexPage = 1, DictionaryPage = 2, DataPageV2 = 3 };

// The logical-type annotations this codec knows; anything else is Other.
struct LogicalType {
    enum class Kind { None, String, List, Integer, Other } kind = Kind::None;
    std::int32_t other_id = 0;  // the union member id when Other
    std::int8_t bit_width = 0;  // Integer
    bool is_signed = true;      // Integer
};

struct SchemaElement {
    std::optional<std::int32_t> type;  // PhysicalType; absent on groups
    std::optional<std::int32_t> repetition;
    std::string name;
    std::optional<std::int32_t> num_children;
    std::optional<std::int32_t> converted_type;
    LogicalType logical;
};

struct KeyValue {
    std::string key;
    std::optional<std::string> value;
};

struct ColumnMetaData {
    std::int32_t type = 0;
    std::vector<std::int32_t> encodings;
    std::vector<std::string> path_in_schema;
    std::int32_t codec = 0;
    std::int64_t num_values = 0;
    std::int64_t total_uncompressed_size = 0;
    std::int64_t total_compressed_size = 0;
    std::int64_t data_page_offset = 0;
    std::optional<std::int64_t> dictionary_page_offset;
    bool has_statistics = false;
};

struct ColumnChunk {
    std::optional<std::string> file_path;
    std::int64_t file_offset = 0;
    std::optional<ColumnMetaData> meta_data;
};

struct RowGroup {
    std::vector<ColumnChunk> columns;
    std::int64_t total_byte_size = 0;
    std::int64_t num_rows = 0;
    std::optional<std::int64_t> file_offset;
    std::optional<std::int64_t> total_compressed_size;
    std::optional<std::int32_t> ordinal;
};

struct FileMetaData {
    std::int32_t version = 0;
    std::vector<SchemaElement> schema;
    std::int64_t num_rows = 0;
    std::vector<RowGroup> row_groups;
    std::vector<KeyValue> key_value_metadata;
    std::optional<std::string> created_by;
    bool encrypted = false;  // an encryption algorithm is named
};

struct DataPageHeaderV2 {
    std::int32_t num_values = 0;
    std::int32_t num_nulls = 0;
    std::int32_t num_rows = 0;
    std::int32_t encoding = 0;
    std::int32_t definition_levels_byte_length = 0;
    std::int32_t repetition_levels_byte_length = 0;
    bool is_compressed = true;
    bool has_statistics = false;
};

struct PageHeader {
    std::int32_t type = 0;
    std::int32_t uncompressed_page_size = 0;
    std::int32_t compressed_page_size = 0;
    std::optional<DataPageHeaderV2> data_page_header_v2;
    bool has_data_page_header_v1 = false;
    bool has_dictionary_page_header = false;
};

// Appends the compact encoding.
void serialize(const FileMetaData& meta, std::string& out);
void serialize(const PageHeader& header, std::string& out);

// Parses a footer occupying all of `bytes`.
Result<FileMetaData> parse_file_metadata(std::span<const unsigned char> bytes);
// Parses one page header at the start of `bytes`; `header_size` receives the
// number of bytes it took.
Result<PageHeader> parse_page_header(std::span<const unsigned char> bytes, std::size_t& header_size);

}  // namespace loxtyper::parquet::format
