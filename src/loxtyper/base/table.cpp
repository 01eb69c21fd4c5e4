/*
 * Looks up columns by name and answers questions about their type, length and nulls.
 */
#include "loxtyper/base/table.hpp"

#include <algorithm>

namespace loxtyper::table {

std::string_view type_name(ColumnType type) {
    switch (type) {
        case ColumnType::Utf8: return "Utf8";
        case ColumnType::UInt32: return "UInt32";
        case ColumnType::Int32: return "Int32";
        case ColumnType::Boolean: return "Boolean";
        case ColumnType::ListUtf8: return "List(Utf8)";
        case ColumnType::ListUInt32: return "List(UInt32)";
    }
    return "?";
}

std::size_t Column::size() const {
    // The visitor asks whichever vector the column holds for its length.
    return std::visit([](const auto& v) { return v.size(); }, data);
}

bool Column::has_nulls() const {
    // A zero byte marks a null; an empty validity vector means there are none.
    return std::find(validity.begin(), validity.end(), std::uint8_t{0}) != validity.end();
}

const Column* Table::find(std::string_view name) const {
    for (const auto& c : columns) {
        // The first match wins, and the pointer refers into the table's own columns.
        if (c.name == name) return &c;
    }
    return nullptr;
}

}  // namespace loxtyper::table
