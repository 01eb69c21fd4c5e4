/*
 * Reads call output back into maps and vectors that tests can compare. The JSON reader leans on
 * nlohmann's parse, at and get, which throw on malformed text, a missing key or a wrong type,
 * while the table reader fills short rows with empty cells.
 */
#include "support/read_report.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

#include "support/run.hpp"

namespace loxtyper::test {

ReadReport read_report(const std::filesystem::path& json_file) {
    const auto doc = nlohmann::json::parse(read_text(json_file));
    ReadReport out;
    for (const auto& [locus, pairs] : doc.at("hla_calls").items()) {
        for (const auto& pair : pairs) {
            for (const auto& [name, matches] : pair.items()) {
                ReadCall c{name, matches.at(0).at("star_name").get<std::string>(), {}};
                for (const auto& read : matches.at(0).at("reads")) c.reads.push_back(read.get<std::string>());
                out.calls[locus].push_back(std::move(c));
            }
        }
    }
    if (doc.contains("uncalled_loci")) {
        for (const auto& [locus, reason] : doc.at("uncalled_loci").items())
            out.uncalled[locus] = reason.get<std::string>();
    }
    return out;
}

std::vector<TableRow> read_table(const std::filesystem::path& file) {
    std::istringstream in(read_text(file));
    std::string line;
    std::vector<std::string> header;
    std::vector<TableRow> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        // getline yields nothing after a final tab, so "a", tab, "b", tab would give two fields;
        // the empty third is added here.
        if (!line.empty() && line.back() == '\t') fields.push_back("");
        if (header.empty()) {
            header = fields;
            continue;
        }
        TableRow row;
        for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = i < fields.size() ? fields[i] : "";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string three_fields(const std::string& allele) {
    std::size_t cut = allele.find('*');
    // Counting colons from '*', the third one precedes the fourth field. A name with fewer colons
    // leaves cut at npos, and substr then returns it whole.
    for (int i = 0; i < 3 && cut != std::string::npos; ++i) cut = allele.find(':', cut + 1);
    return allele.substr(0, cut);
}

}  // namespace loxtyper::test
