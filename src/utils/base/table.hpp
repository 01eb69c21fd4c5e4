#pragma once
// A small columnar table: the in-memory form of every Parquet file the tool
// writes or reads (the reference tables and the debug tables). Only the
// column types those files use exist.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace loxtyper::table {

// The index of each alternative in ColumnData equals its ColumnType.
enum class ColumnType : std::uint8_t { Utf8 = 0, UInt32 = 1, Int32 = 2, Boolean = 3, ListUtf8 = 4, ListUInt32 = 5 };

using ColumnData = std::variant<std::vector<std::string>,                 // Utf8
                                std::vector<std::uint32_t>,               // UInt32
                                std::vector<std::int32_t>,                // Int32
                                std::vector<std::uint8_t>,                // Boolean (0/1)
                                std::vector<std::vector<std::string>>,    // ListUtf8
                                std::vector<std::vector<std::uint32_t>>>; // ListUInt32

std::string_view type_name(ColumnType type);

struct Column {
    std::string name;
    ColumnData data;
    // Empty when the column holds no null; otherwise one entry per row, 1 = present.
    // The value stored at a null row is the type's default and carries no meaning.
    std::vector<std::uint8_t> validity;

    ColumnType type() const { return static_cast<ColumnType>(data.index()); }
    std::size_t size() const;
    bool is_null(std::size_t row) const { return !validity.empty() && validity[row] == 0; }
    bool has_nulls() const;

    template <class T>
    const std::vector<T>& as() const { return std::get<std::vector<T>>(data); }
    template <class T>
    std::vector<T>& as() { return std::get<std::vector<T>>(data); }
};

// A column without nulls.
template <class T>
Column make_column(std::string name, std::vector<T> values) {
    return Column{std::move(name), ColumnData(std::move(values)), {}};
}

struct Table {
    std::vector<Column> columns;

    std::size_t num_rows() const { return columns.empty() ? 0 : columns.front().size(); }
    // nullptr when absent.
    const Column* find(std::string_view name) const;
};

}  // namespace loxtyper::table
