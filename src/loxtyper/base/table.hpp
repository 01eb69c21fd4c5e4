#pragma once
// A small columnar table: the in-memory form of every Parquet file the tool
// writes or reads (the reference tables and the debug tables). Only the
// column types those files use exist.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace loxtyper::table {

// The index of each alternative in ColumnData equals its ColumnType.
enum class ColumnType : std::uint8_t { Utf8 = 0, UInt32 = 1, Int32 = 2, Boolean = 3, ListUtf8 = 4, ListUInt32 = 5 };

using ColumnData = std::variant<std::vector<std::string>,                  // Utf8
                                std::vector<std::uint32_t>,                // UInt32
                                std::vector<std::int32_t>,                 // Int32
                                std::vector<std::uint8_t>,                 // Boolean (0/1)
                                std::vector<std::vector<std::string>>,     // ListUtf8
                                std::vector<std::vector<std::uint32_t>>>;  // ListUInt32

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
    const std::vector<T>& as() const {
        return std::get<std::vector<T>>(data);
    }
    template <class T>
    std::vector<T>& as() {
        return std::get<std::vector<T>>(data);
    }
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

namespace detail {

// The values of one column as rows are added.
template <class T>
struct ColumnBuffer {
    std::vector<T> values;

    void reserve(std::size_t rows) { values.reserve(rows); }
    void add(T value) { values.push_back(std::move(value)); }
    Column finish(std::string_view name) && { return make_column(std::string(name), std::move(values)); }
};

// A nullable column: a row without a value holds the type's default.
template <class T>
struct ColumnBuffer<std::optional<T>> {
    std::vector<T> values;
    std::vector<std::uint8_t> validity;

    void reserve(std::size_t rows) {
        values.reserve(rows);
        validity.reserve(rows);
    }
    void add(std::optional<T> value) {
        validity.push_back(value ? 1 : 0);
        values.push_back(value ? std::move(*value) : T{});
    }
    Column finish(std::string_view name) && {
        Column c = make_column(std::string(name), std::move(values));
        // A column without nulls carries no validity.
        if (std::find(validity.begin(), validity.end(), std::uint8_t{0}) != validity.end()) {
            c.validity = std::move(validity);
        }
        return c;
    }
};

}  // namespace detail

// A table filled row by row, so that each table states its columns once:
// their names here, their types as T... (one of ColumnData's element types,
// or std::optional of one for a column that may hold nulls).
template <class... T>
class TableBuilder {
public:
    explicit TableBuilder(std::array<std::string_view, sizeof...(T)> names, std::size_t rows = 0) : names_(names) {
        std::apply([&](auto&... c) { (c.reserve(rows), ...); }, columns_);
    }

    void add_row(T... values) {
        std::apply([&](auto&... c) { (c.add(std::move(values)), ...); }, columns_);
    }

    Table finish() && {
        Table t;
        t.columns.reserve(sizeof...(T));
        std::size_t k = 0;
        std::apply([&](auto&... c) { (t.columns.push_back(std::move(c).finish(names_[k++])), ...); }, columns_);
        return t;
    }

private:
    std::array<std::string_view, sizeof...(T)> names_;
    std::tuple<detail::ColumnBuffer<T>...> columns_;
};

}  // namespace loxtyper::table
