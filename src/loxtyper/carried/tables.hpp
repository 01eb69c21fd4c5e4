#pragma once
// The reference tables the program carries, decoded on first use and shared.
#include <memory>

#include "loxtyper/base/result.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/reference/database.hpp"

namespace loxtyper::carried {

// The carried tables, decoded once.
Result<std::shared_ptr<const reference::ReferenceDB>> load_carried_db();
// `tables` when given (those of --db), otherwise the carried ones.
Result<std::shared_ptr<const reference::ReferenceDB>> tables_or_carried(
    std::shared_ptr<const reference::ReferenceDB> tables);

}  // namespace loxtyper::carried
