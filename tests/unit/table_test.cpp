/*
 * Fills a five-column table with two rows, finishes it and checks the columns that come out, first
 * their names, types and sizes, then the stored values and null marks. The template arguments fix
 * the column types, and std::optional marks a column that may hold nulls. Each row gives its
 * values in the order of the names.
 */
#include "loxtyper/base/table.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using loxtyper::table::ColumnType;
using loxtyper::table::TableBuilder;

TEST(TableBuilder, ColumnsKeepTheirOrderTypesAndNulls) {
    TableBuilder<std::string, std::uint8_t, std::optional<std::int32_t>, std::optional<std::uint32_t>,
                 std::vector<std::string>>
        rows({"Name", "Flag", "Score", "Count", "Items"});
    rows.add_row("a", true, 5, 1u, {"x", "y"});
    rows.add_row("b", false, std::nullopt, 2u, {});
    // Finishing consumes the builder, so all rows have to be added before this.
    const auto t = std::move(rows).finish();

    ASSERT_EQ(t.columns.size(), 5u);
    const std::vector<std::string> names = {"Name", "Flag", "Score", "Count", "Items"};
    const std::vector<ColumnType> types = {ColumnType::Utf8, ColumnType::Boolean, ColumnType::Int32, ColumnType::UInt32,
                                           ColumnType::ListUtf8};
    for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(t.columns[k].name, names[k]);
        EXPECT_EQ(t.columns[k].type(), types[k]);
        EXPECT_EQ(t.columns[k].size(), 2u);
    }
    // Booleans are stored as one byte per row.
    EXPECT_EQ(t.columns[1].as<std::uint8_t>(), (std::vector<std::uint8_t>{1, 0}));
    // A null row holds the default value and is marked; an optional column
    // without any null carries no validity at all.
    EXPECT_EQ(t.columns[2].as<std::int32_t>(), (std::vector<std::int32_t>{5, 0}));
    EXPECT_EQ(t.columns[2].validity, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_TRUE(t.columns[3].validity.empty());
    EXPECT_EQ(t.columns[4].as<std::vector<std::string>>()[0], (std::vector<std::string>{"x", "y"}));
}
