#include "support/read_report.hpp"

#include <nlohmann/json.hpp>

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
        for (const auto& [locus, reason] : doc.at("uncalled_loci").items()) out.uncalled[locus] = reason.get<std::string>();
    }
    return out;
}

std::string three_fields(const std::string& allele) {
    std::size_t cut = allele.find('*');
    for (int i = 0; i < 3 && cut != std::string::npos; ++i) cut = allele.find(':', cut + 1);
    return allele.substr(0, cut);
}

}  // namespace loxtyper::test
