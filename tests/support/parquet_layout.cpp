/*
 * Walks a Parquet file from its footer through row groups and column chunks to the page headers,
 * recording where each header lies in the file. Page bodies are stepped over by their compressed
 * size. The first error ends the walk, so a caller gets the complete layout or none.
 */
#include "support/parquet_layout.hpp"

#include <fmt/format.h>

#include "loxtyper/parquet/footer.hpp"

namespace loxtyper::test {

using parquet::chunk_bytes;
using parquet::read_footer;

// The pointer leads into meta and lasts no longer than it; an entry without a value is passed
// over.
const std::string* FileInfo::key_value(std::string_view key) const {
    for (const auto& kv : meta.key_value_metadata) {
        if (kv.key == key && kv.value) return &*kv.value;
    }
    return nullptr;
}

Result<FileInfo> inspect_parquet(std::span<const unsigned char> bytes) {
    auto footer = read_footer(bytes);
    if (!footer) return footer.error();
    FileInfo info;
    for (std::size_t g = 0; g < footer->meta.row_groups.size(); ++g) {
        const auto& rg = footer->meta.row_groups[g];
        RowGroupInfo rgi;
        rgi.num_rows = rg.num_rows;
        for (std::size_t c = 0; c < rg.columns.size(); ++c) {
            auto span = chunk_bytes(bytes, *footer, g, c);
            if (!span) return span.error();
            ChunkInfo ci;
            ci.meta = *rg.columns[c].meta_data;
            const auto chunk_offset = static_cast<std::int64_t>(span->data() - bytes.data());
            std::size_t pos = 0;
            while (pos < span->size()) {
                std::size_t header_size = 0;
                auto h = format::parse_page_header(span->subspan(pos), header_size);
                if (!h) return Error{fmt::format("column chunk {} of row group {}: {}", c, g, h.error().message)};
                if (h->compressed_page_size < 0 ||
                    static_cast<std::size_t>(h->compressed_page_size) > span->size() - pos - header_size)
                    return Error{fmt::format("column chunk {} of row group {}: page runs past the chunk", c, g)};
                ci.pages.push_back({*h, chunk_offset + static_cast<std::int64_t>(pos)});
                // A 20-byte header with a 100-byte body puts the next header 120 bytes on.
                pos += header_size + static_cast<std::size_t>(h->compressed_page_size);
            }
            rgi.columns.push_back(std::move(ci));
        }
        info.row_groups.push_back(std::move(rgi));
    }
    // Moved last, because the loops above still read the row groups through the footer.
    info.meta = std::move(footer->meta);
    return info;
}

}  // namespace loxtyper::test
