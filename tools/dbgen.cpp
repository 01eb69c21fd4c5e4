// Build-time generator of the carried reference tables: the make-dbs path
// (read hla.dat, build, write the three Parquet files) with a status the build
// can act on.
#include <cstdio>
#include <string_view>

#include "utils/reference/database.hpp"
#include "utils/base/log.hpp"

int main(int argc, char** argv) {
    constexpr std::string_view kTarget = "loxtyper_dbgen";
    if (argc != 3) {
        std::fprintf(stderr, "usage: loxtyper_dbgen <hla.dat[.gz]> <output directory>\n");
        return 2;
    }
    loxtyper::log::init(loxtyper::log::Level::Warn);
    auto st = loxtyper::utils::make_reference_db(argv[1], argv[2], kTarget);
    if (!st) {
        std::fprintf(stderr, "loxtyper_dbgen: %s\n", st.error().message.c_str());
        return 1;
    }
    return 0;
}
