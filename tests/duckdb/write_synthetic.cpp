// Writes a made-up table with every column type, nulls, empty and null lists
// and two row groups through the project's Parquet writer, and beside it the
// expectations check_parquet.mjs verifies with DuckDB: an independent reader
// must see the same names, types, row groups, null counts and values. A
// second table has the same columns and no rows.
//   write_synthetic OUT_DIR   (writes synthetic.parquet, empty.parquet and
//                              their .expect.json files)
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "loxtyper/base/table.hpp"
#include "loxtyper/parquet/parquet.hpp"

namespace {

using loxtyper::table::Column;
using loxtyper::table::Table;
using nlohmann::json;

// Two row groups of 265,000 rows.
constexpr std::size_t kRows = 530'000;

// The six null rules use different primes, so nulls of two columns fall together on some rows and
// apart on others. Here rows 3, 10, 17 and so on are null.
bool name_null(std::size_t i) { return i % 7 == 3; }
bool count_null(std::size_t i) { return i % 11 == 5; }
bool delta_null(std::size_t i) { return i % 13 == 4; }
bool flag_null(std::size_t i) { return i % 5 == 2; }
bool tags_null(std::size_t i) { return i % 17 == 1; }
bool positions_null(std::size_t i) { return i % 19 == 2; }

std::string key(std::size_t i) { return fmt::format("k{}", i); }
// Every tenth name ends in a two-byte UTF-8 character, so the text is not pure ASCII and its byte
// length differs from its character count.
std::string name(std::size_t i) { return fmt::format("name-{}{}", i, i % 10 == 0 ? "\xc3\xa9" : ""); }
// The product is cut to its low 32 bits, which spreads values over the whole unsigned range: row 1
// gives 2654435761, above 2^31, and row 2 gives 1013904226.
std::uint32_t count(std::size_t i) { return static_cast<std::uint32_t>(i * 2654435761u); }
// For odd rows -3 * i is computed unsigned and wraps; the cast to 32 bits brings back the negative
// value. Row 1 gives -3, row 2 gives 6.
std::int32_t delta(std::size_t i) { return static_cast<std::int32_t>(i % 2 ? -3 * i : 3 * i); }
bool flag(std::size_t i) { return i % 3 == 0; }
// Every fourth row has an empty list, which is not the same as a null one. Others hold one to
// three tags: row 5 gives t5, t6, t7.
std::vector<std::string> tags(std::size_t i) {
    if (i % 4 == 0) return {};
    std::vector<std::string> v;
    for (std::size_t k = 0; k < 1 + i % 3; ++k) v.push_back(fmt::format("t{}", i + k));
    return v;
}
// Rows divisible by 6 are empty. Odd rows get a second value above 2^31: row 1 gives 1 and
// 3999999999.
std::vector<std::uint32_t> positions(std::size_t i) {
    if (i % 6 == 0) return {};
    std::vector<std::uint32_t> v{static_cast<std::uint32_t>(i)};
    if (i % 2) v.push_back(static_cast<std::uint32_t>(4'000'000'000u - i));
    return v;
}

// Builds a column of kRows values with one validity byte each, 1 for present and 0 for null. A
// null row keeps the default value of T in the data, so data and validity stay equally long.
template <class T, class Gen, class Null>
Column make(const char* col, Gen gen, Null is_null) {
    std::vector<T> data(kRows);
    std::vector<std::uint8_t> validity(kRows, 1);
    for (std::size_t i = 0; i < kRows; ++i) {
        if (is_null(i))
            validity[i] = 0;
        else
            data[i] = gen(i);
    }
    return Column{col, std::move(data), std::move(validity)};
}

// The expected values of one row, from the same generators as the table. A null becomes JSON null
// while an empty list stays an empty array: Tags is [] for row 0 and null for row 1.
json row_json(std::size_t i) {
    json r;
    r["Key"] = key(i);
    r["Name"] = name_null(i) ? json() : json(name(i));
    r["Count"] = count_null(i) ? json() : json(count(i));
    r["Delta"] = delta_null(i) ? json() : json(delta(i));
    r["Flag"] = flag_null(i) ? json() : json(flag(i));
    r["Tags"] = tags_null(i) ? json() : json(tags(i));
    r["Positions"] = positions_null(i) ? json() : json(positions(i));
    return r;
}

json column_types() {
    // json::array is needed here: a plain brace list of pairs that start with a string would
    // become an object, which sorts its keys and loses the column order.
    return json::array({{"Key", "VARCHAR"},
                        {"Name", "VARCHAR"},
                        {"Count", "UINTEGER"},
                        {"Delta", "INTEGER"},
                        {"Flag", "BOOLEAN"},
                        {"Tags", "VARCHAR[]"},
                        {"Positions", "UINTEGER[]"}});
}

json arrow_types() {
    return json::array({{"Key", "Utf8"},
                        {"Name", "Utf8"},
                        {"Count", "Uint32"},
                        {"Delta", "Int32"},
                        {"Flag", "Bool"},
                        {"Tags", "List<Utf8>"},
                        {"Positions", "List<Uint32>"}});
}

bool write_empty(const std::string& dir) {
    Table t;
    // With no rows to go by, the element type of each empty vector is what tells the columns'
    // types apart.
    t.columns.push_back(Column{"Key", std::vector<std::string>{}, {}});
    t.columns.push_back(Column{"Name", std::vector<std::string>{}, {}});
    t.columns.push_back(Column{"Count", std::vector<std::uint32_t>{}, {}});
    t.columns.push_back(Column{"Delta", std::vector<std::int32_t>{}, {}});
    t.columns.push_back(Column{"Flag", std::vector<std::uint8_t>{}, {}});
    t.columns.push_back(Column{"Tags", std::vector<std::vector<std::string>>{}, {}});
    t.columns.push_back(Column{"Positions", std::vector<std::vector<std::uint32_t>>{}, {}});
    if (auto st = loxtyper::parquet::write_file(t, dir + "/empty.parquet"); !st) {
        std::fprintf(stderr, "write_synthetic: %s\n", st.error().message.c_str());
        return false;
    }
    json expect;
    expect["rows"] = 0;
    // A table without rows is still expected to have one row group.
    expect["row_groups"] = 1;
    expect["compression"] = "ZSTD";
    expect["columns"] = column_types();
    expect["arrow_schema"] = arrow_types();
    std::ofstream(dir + "/empty.expect.json") << expect.dump(2) << "\n";
    return true;
}

}  // namespace

// Exit status 2 means wrong usage and 1 a failed Parquet write. Each expectation file is written
// only after its table was written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_synthetic OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (!write_empty(dir)) return 1;
    Table t;
    // Key is the one column without a null rule, so it gets no validity and its expected null
    // count is set to 0 by hand further down.
    t.columns.push_back(Column{"Key", std::vector<std::string>(kRows), {}});
    for (std::size_t i = 0; i < kRows; ++i) t.columns[0].as<std::string>()[i] = key(i);
    t.columns.push_back(make<std::string>("Name", name, name_null));
    t.columns.push_back(make<std::uint32_t>("Count", count, count_null));
    t.columns.push_back(make<std::int32_t>("Delta", delta, delta_null));
    t.columns.push_back(make<std::uint8_t>(
        "Flag", [](std::size_t i) { return std::uint8_t(flag(i)); }, flag_null));
    t.columns.push_back(make<std::vector<std::string>>("Tags", tags, tags_null));
    t.columns.push_back(make<std::vector<std::uint32_t>>("Positions", positions, positions_null));

    if (auto st = loxtyper::parquet::write_file(t, dir + "/synthetic.parquet"); !st) {
        std::fprintf(stderr, "write_synthetic: %s\n", st.error().message.c_str());
        return 1;
    }

    json expect;
    expect["rows"] = kRows;
    expect["row_groups"] = 2;
    expect["compression"] = "ZSTD";
    expect["columns"] = column_types();
    expect["arrow_schema"] = arrow_types();
    json nulls = json::object();
    const std::pair<const char*, bool (*)(std::size_t)> null_rules[] = {
        {"Name", name_null}, {"Count", count_null}, {"Delta", delta_null},
        {"Flag", flag_null}, {"Tags", tags_null},   {"Positions", positions_null}};
    for (const auto& [col, rule] : null_rules) {
        std::size_t n = 0;
        // The rule's bool adds 0 or 1. Name, for example, gets 75714 nulls: 530,000 rows hold
        // 75,714 full runs of seven, and the two rows left over have remainders 0 and 1.
        for (std::size_t i = 0; i < kRows; ++i) n += rule(i);
        nulls[col] = n;
    }
    nulls["Key"] = 0;
    expect["nulls"] = nulls;
    // Aggregates over every row: unsigned values above 2^31 must not turn negative.
    std::size_t empty_tags = 0;
    // The sums need 64 bits, as a few large values already pass 2^32. They are compared as text,
    // so that no digit is lost to a floating-point number.
    std::uint64_t count_sum = 0;
    std::uint64_t position_sum = 0;
    for (std::size_t i = 0; i < kRows; ++i) {
        // In SQL the length of a null list is null and does not equal 0, so null rows must be left
        // out: row 52 would have no tags but is null, and is not counted.
        empty_tags += !tags_null(i) && tags(i).empty();
        if (!count_null(i)) count_sum += count(i);
        if (!positions_null(i))
            for (auto p : positions(i)) position_sum += p;
    }
    expect["queries"] = json::array(
        {{{"sql", "SELECT count(*)::INTEGER AS n FROM t WHERE len(Tags) = 0"}, {"rows", {{{"n", empty_tags}}}}},
         {{"sql", "SELECT sum(Count)::VARCHAR AS s FROM t"}, {"rows", {{{"s", std::to_string(count_sum)}}}}},
         {{"sql", "SELECT sum(p)::VARCHAR AS s FROM (SELECT unnest(Positions) AS p FROM t)"},
          {"rows", {{{"s", std::to_string(position_sum)}}}}}});
    json rows = json::array();
    // Row 0 has empty lists, and rows 1 to 5 show a null in each nullable column: Tags in 1, Flag
    // and Positions in 2, Name in 3, Delta in 4, Count in 5. Rows 264,999 and 265,000 lie on
    // either side of the row group boundary, and the last one is the table's end.
    for (const std::size_t i :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
          std::size_t{30}, std::size_t{264'999}, std::size_t{265'000}, std::size_t{265'001}, kRows - 1}) {
        rows.push_back({{"row", i}, {"values", row_json(i)}});
    }
    expect["rows_at"] = rows;
    std::ofstream(dir + "/synthetic.expect.json") << expect.dump(2) << "\n";
    return 0;
}
