/*
 * Turns the optional --db folder into a DbChoice, where a null db stands for the carried tables
 * and an empty optional for a failed load.
 */
#include "cli/db_option.hpp"

#include "loxtyper/base/log.hpp"
#include "loxtyper/carried/embedded.hpp"
#include "loxtyper/reference/db_dir.hpp"

namespace loxtyper::cli {

// With --db the view points into db's own string, so it must not outlive the tables.
std::string_view DbChoice::release() const { return db ? std::string_view(db->release) : carried::release(); }

std::optional<DbChoice> choose_db(const std::optional<std::filesystem::path>& db_dir, std::string_view target) {
    if (!db_dir) return DbChoice{};
    auto db = reference::load_db_dir(*db_dir);
    if (!db) {
        log::error(target, "Could not load the reference tables of --db: {}", db.error().message);
        return std::nullopt;
    }
    log::info(target, "Using the reference tables in {} ({})", db_dir->string(), (*db)->release);
    return DbChoice{std::move(*db)};
}

}  // namespace loxtyper::cli
