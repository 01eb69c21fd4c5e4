#pragma once
// --db DIR of the typing commands: the reference tables make-dbs wrote into
// DIR, or (without the option) the carried tables.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "loxtyper/reference/database.hpp"

namespace loxtyper::cli {

struct DbChoice {
    // The tables of --db; null for the carried tables, which the caller
    // construction decodes itself.
    std::shared_ptr<const reference::ReferenceDB> db;
    // The release the report names.
    std::string_view release() const;
};

// Loads and checks the tables of `db_dir` (when given) before any typing and
// logs at info level which tables are in use. None after logging, at error
// level, what is wrong with them (naming the file).
std::optional<DbChoice> choose_db(const std::optional<std::filesystem::path>& db_dir, std::string_view target);

}  // namespace loxtyper::cli
