// The command line of loxtyper: six subcommands, each parsed into its
// settings record and handed to its driver. The driver's result is the exit
// status: 0 the run did its job, 1 it ended on an error it logged; usage
// errors end with status 2.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <type_traits>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/base/version.hpp"
#include "cli/aligndb_cli.hpp"
#include "cli/callcons_cli.hpp"
#include "cli/callcontigs_main.hpp"
#include "cli/callreads_cli.hpp"
#include "cli/extract_cli.hpp"
#include "cli/makedbs_cli.hpp"
#include "utils/reference/carried.hpp"

namespace {

using namespace loxtyper::cli;

const std::string kLogLevelHelpShort = "Alternative to repeated -v/--verbose: set log level via key.";
const std::string kLogLevelHelp = kLogLevelHelpShort +
                                  "\nEquivalence to -v/--verbose:\n      => \"Warn\"\n   -v => \"Info\"\n"
                                  "  -vv => \"Debug\"\n -vvv => \"Trace\"";

std::string version_text() {
    return "loxtyper " + std::string(loxtyper::kProgramVersion) + "\n" +
           std::string(loxtyper::carried::release());
}

// The parser's integer conversion accepts "-1" for unsigned types (it wraps)
// and reads a leading 0 as octal; numbers on this command line are plain
// decimal, checked against the range of the field they fill.
template <class T>
CLI::Validator decimal_in_range() {
    return CLI::Validator(
        [](std::string& s) -> std::string {
            const std::size_t sign = (std::is_signed_v<T> && !s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
            if (s.size() == sign ||
                !std::all_of(s.begin() + sign, s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
                return s + " is not a " + (std::is_signed_v<T> ? "" : "non-negative ") +
                       "decimal integer";
            const std::size_t first = s.find_first_not_of('0', sign);
            s.erase(sign, std::min(first, s.size() - 1) - sign);
            T value{};
            const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
            auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
            if (ec != std::errc() || end != s.data() + s.size())
                return s + " is out of range (" + std::to_string(std::numeric_limits<T>::min()) +
                       " to " + std::to_string(std::numeric_limits<T>::max()) + ")";
            return {};
        },
        "", "decimal");
}

// Options in this group work but are left out of help. (The parser's own way
// of hiding, an empty group, also drops the option's name from its errors.)
const std::string kHidden = "Hidden";
class HidingFormatter : public CLI::Formatter {
public:
    std::string make_group(std::string group, bool is_positional, std::vector<const CLI::Option*> opts) const override {
        if (group == kHidden) return {};
        return CLI::Formatter::make_group(std::move(group), is_positional, std::move(opts));
    }
};

const std::string kStatusFooter =
    "Exit status: 0 the run did its job (records that could not be typed are logged), 1 the run ended on an "
    "error it logged, 2 a usage error.";

// Every command's help ends with the exit statuses.
void add_version(CLI::App& app) {
    app.set_version_flag("-V,--version", version_text(), "Print version");
    app.footer(kStatusFooter);
}

template <class T>
CLI::Option* add_integer(CLI::App& app, const std::string& flags, T& value, const std::string& help,
                         const std::string& name) {
    return app.add_option(flags, value, help)
        ->type_name(name)
        ->capture_default_str()
        ->transform(decimal_in_range<T>());
}

// Comma-separated lists, repeatable. The parser's own splitting has a trap:
// a value without any item (",") leaves the option wanting one, and it then
// swallows the next word even when that is an option ("-q , -t X" read -t as
// a query). So each word is taken whole and split once parsing is done, and a
// word without an item, or one that looks like an option, is a usage error.
std::vector<std::string> split_list(const std::vector<std::string>& words) {
    std::vector<std::string> items;
    for (const std::string& word : words) {
        std::size_t start = 0;
        while (start <= word.size()) {
            const std::size_t end = std::min(word.find(',', start), word.size());
            if (end > start) items.push_back(word.substr(start, end - start));
            start = end + 1;
        }
    }
    return items;
}

CLI::Option* add_list(CLI::App& app, const std::string& flags, std::vector<std::string>& items,
                      const std::string& help, const std::string& name) {
    return app.add_option(flags, items, help)
        ->type_name(name)
        ->check(CLI::Validator(
            [](std::string& word) -> std::string {
                if (split_list({word}).empty()) return "a comma-separated list needs at least one item";
                if (word[0] == '-') return "a list item cannot begin with '-' (is a value missing before " + word + "?)";
                return {};
            },
            "", "list"));
}

void add_verbosity(CLI::App& app, std::shared_ptr<int> count, std::string& log_level, const std::string& help,
                   const std::string& group = "") {
    auto* v = app.add_flag("-v,--verbose", *count, "Enable verbose output");
    auto* l = app.add_option("--log-level", log_level, help)->type_name("LOG_LEVEL")->capture_default_str();
    if (!group.empty()) {
        v->group(group);
        l->group(group);
    }
}

// --db of the typing commands; the field is set only when the option is given.
CLI::Option* add_db(CLI::App& app, std::string& dir) {
    return app.add_option("--db", dir, "Reference tables written by make-dbs into DIR [default: the carried tables]")
        ->type_name("DIR");
}

std::uint8_t saturate(int count) { return static_cast<std::uint8_t>(std::clamp(count, 0, 255)); }

// One entry per subcommand, in the order help lists them.
struct Command {
    CLI::App* app;
    std::function<int()> run;
};

Command define_call_reads(CLI::App& top) {
    auto* app = top.add_subcommand("call-reads", "Call HLA loci from an aligned BAM of Quorra reads");
    add_version(*app);
    auto s = std::make_shared<CallReadsSettings>();
    auto count = std::make_shared<int>(0);
    auto reads = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    auto haps = std::make_shared<std::string>("2");
    auto model = std::make_shared<std::string>("svt");
    auto preset = std::make_shared<std::string>();
    const std::string in_opts = "Input Options", out_opts = "Output Options";
    app->add_option("-a,--abam", *reads, "Input assembly aligned to GRCh38 (no alts)")
        ->type_name("ALIGNED_READS")->required()->group(in_opts);
    app->add_option("-o,--outdir", *out, "Output directory")->type_name("OUTDIR")->required()->group(out_opts);
    add_list(*app, "-l,--loci", s->loci, "Input comma-sep loci to extract [default: all]", "LOCI")->group(in_opts);
    // A reservoir of no reads would type nothing and report nothing.
    add_integer(*app, "-d,--max_depth", s->max_depth, "Maximum reads per locus", "MAX_DEPTH")
        ->check(CLI::Validator([](std::string& v) { return v == "0" ? std::string("must be at least 1") : ""; },
                               "", "positive"))
        ->group(in_opts);
    app->add_flag("-p,--partial", s->allow_partial, "Include partially-spanning reads")->group(in_opts);
    app->add_flag("-f,--full_length", s->full_length, "Full length IMGT records only (exclude exon-only records)")
        ->group(out_opts);
    add_integer(*app, "-x,--max_matches", s->max_matches, "Maximum matches in output report", "MATCHES")
        ->group(out_opts);
    app->add_option("-m,--min_allele_freq", s->maf, "Minimum allele frequency")
        ->type_name("MAF")->capture_default_str()->group(out_opts);
    app->add_option("-b,--min_cdf", s->min_cdf, "Minimum binomial CDF to call het/hom")
        ->type_name("MINCDF")->capture_default_str()->group(out_opts);
    app->add_option("-t,--haplotypes", *haps, "Haplotypes in sample")
        ->type_name("HAPLOTYPES")->capture_default_str()->check(CLI::IsMember({"1", "2"}))->group(in_opts);
    app->add_option("-c,--model", *model, "Clustering model")
        ->type_name("MODEL")->capture_default_str()
        ->check(CLI::IsMember({"rankchoice", "svt"}))->group(kHidden);
    app->add_option("--preset", *preset, "Sequence type presets")
        ->type_name("PRESET")->check(CLI::IsMember({"te", "wgs"}))->group("Presets");
    add_integer(*app, "-s,--seed", s->seed, "Random number seed for downsampling to max_depth", "SEED")
        ->group(in_opts);
    add_integer(*app, "-j,--threads", s->threads, "Analysis threads", "THREADS");
    add_verbosity(*app, count, s->log_level, kLogLevelHelpShort);
    auto db = std::make_shared<std::string>();
    auto* db_opt = add_db(*app, *db)->group(in_opts);
    return {app, [=] {
                CallReadsSettings settings = *s;
                settings.loci = split_list(settings.loci);
                if (db_opt->count() > 0) settings.db = *db;
                settings.aligned_reads = *reads;
                settings.output_dir = *out;
                settings.haplotypes = *haps == "1" ? Haplotype::One : Haplotype::Two;
                settings.model = *model == "rankchoice" ? ClusterModel::RankChoice : ClusterModel::Svt;
                if (!preset->empty()) settings.preset = *preset == "te" ? Preset::Te : Preset::Wgs;
                settings.verbosity = saturate(*count);
                return loxtyper_call_reads_main(std::move(settings));
            }};
}

// extract-asm and call-contigs share their options and record.
Command define_extract_like(CLI::App& top, const std::string& name,
                            std::function<int(ExtractAsmSettings)> driver) {
    auto* app = top.add_subcommand(
        name, "Extract HLA loci from assembled MHC contigs & call star alleles on extracted sequences");
    add_version(*app);
    auto s = std::make_shared<ExtractAsmSettings>();
    auto count = std::make_shared<int>(0);
    auto bam = std::make_shared<std::string>();
    auto hap1 = std::make_shared<std::string>();
    auto hap2 = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    app->add_option("-a,--abam", *bam, "Input assembly aligned to GRCh38")->type_name("ALIGNED_ASSEMBLY")->required();
    app->add_option("-p,--hap1", *hap1, "Input hap1 assembly fa(.gz)")->type_name("HAP1_FA")->required();
    auto* hap2_opt = app->add_option("-m,--hap2", *hap2, "Input hap2 assembly fa(.gz) (optional)")->type_name("HAP2_FA");
    app->add_option("-o,--outdir", *out, "Output directory")->type_name("OUTDIR")->required();
    add_list(*app, "-l,--loci", s->loci, "Input comma-sep loci to extract [default: all]", "LOCI");
    add_integer(*app, "-s,--min_length", s->min_length, "Minimum length of extracted targets", "MINLENGTH");
    app->add_flag("-f,--full_length", s->full_length, "Full length IMGT records only");
    add_integer(*app, "-x,--max_matches", s->max_matches, "Maximum equivalent matches per query in report", "MATCHES");
    add_integer(*app, "-q,--min_mapq", s->min_mapq, "MinMapQ to be considered unique (hidden)", "MINMAPQ")->group(kHidden);
    add_integer(*app, "-j,--threads", s->threads, "Analysis threads", "THREADS");
    add_verbosity(*app, count, s->log_level, kLogLevelHelp);
    auto db = std::make_shared<std::string>();
    auto* db_opt = add_db(*app, *db);
    return {app, [=] {
                ExtractAsmSettings settings = *s;
                settings.loci = split_list(settings.loci);
                if (db_opt->count() > 0) settings.db = *db;
                settings.aligned_assembly = *bam;
                settings.hap1_fa = *hap1;
                if (hap2_opt->count() > 0) settings.hap2_fa = *hap2;
                settings.output_dir = *out;
                settings.verbosity = saturate(*count);
                return driver(std::move(settings));
            }};
}

Command define_call_consensus(CLI::App& top) {
    auto* app = top.add_subcommand("call-consensus", "Call HLA Star (*) alleles from consensus sequences");
    add_version(*app);
    auto s = std::make_shared<CallConsensusSettings>();
    auto count = std::make_shared<int>(0);
    auto fasta = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    app->add_option("-f,--fasta", *fasta, "Input fasta file of consensus sequences")->type_name("FASTA")->required();
    app->add_option("-o,--outdir", *out, "Output directory")->type_name("OUTDIR")->required();
    app->add_flag("-c,--cdna", s->cdna, "Enable cDNA-only calling");
    app->add_flag("-e,--exon2", s->require2, "Require Exon2 in query sequence");
    app->add_flag("-l,--full_length", s->full_length, "Full length IMGT records only");
    add_integer(*app, "-j,--threads", s->threads, "Analysis threads", "THREADS");
    add_integer(*app, "-x,--max_matches", s->max_matches, "Maximum equivalent matches per query in report", "MATCHES");
    add_verbosity(*app, count, s->log_level, kLogLevelHelp);
    app->add_flag("--debug", s->debug)->group(kHidden);
    auto db = std::make_shared<std::string>();
    auto* db_opt = add_db(*app, *db);
    return {app, [=] {
                CallConsensusSettings settings = *s;
                if (db_opt->count() > 0) settings.db = *db;
                settings.fasta = *fasta;
                settings.output_dir = *out;
                settings.verbosity = saturate(*count);
                return loxtyper_callcons_main(std::move(settings));
            }};
}

Command define_align_imgt(CLI::App& top) {
    auto* app = top.add_subcommand("align-imgt", "Align queries to IMGT/HLA genomic accession sequences");
    add_version(*app);
    auto s = std::make_shared<AlignImgtSettings>();
    auto count = std::make_shared<int>(0);
    auto fasta = std::make_shared<std::string>();
    auto* fasta_opt = app->add_option("-f,--fasta", *fasta, "Fasta with query sequence(s)")->type_name("FASTA");
    add_list(*app, "-q,--qids", s->query_ids, "Comma-sep query IDs", "QIDS");
    add_list(*app, "-t,--targets", s->target_ids, "Comma-sep target IDs (map refs)", "TARGETS");
    add_list(*app, "-n,--tnames", s->target_names, "Comma-sep target Names (map refs)", "TNAMES");
    app->add_flag("-e,--exact", s->exact, "Exact target name matches only (default starts-with)");
    add_integer(*app, "-j,--threads", s->threads, "Analysis threads", "THREADS");
    add_verbosity(*app, count, s->log_level, kLogLevelHelp);
    auto db = std::make_shared<std::string>();
    auto* db_opt = add_db(*app, *db);
    return {app, [=] {
                AlignImgtSettings settings = *s;
                settings.query_ids = split_list(settings.query_ids);
                settings.target_ids = split_list(settings.target_ids);
                settings.target_names = split_list(settings.target_names);
                if (db_opt->count() > 0) settings.db = *db;
                if (fasta_opt->count() > 0) settings.fasta = *fasta;
                settings.verbosity = saturate(*count);
                return loxtyper_aligndb_main(std::move(settings));
            }};
}

Command define_make_dbs(CLI::App& top) {
    auto* app = top.add_subcommand("make-dbs", "Generate reference databases from IMGT hla.dat");
    add_version(*app);
    auto s = std::make_shared<MakeDbSettings>();
    auto count = std::make_shared<int>(0);
    auto dat = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    app->add_option("-i,--imgt", *dat, "Input IMGT hla.dat file")->type_name("IMGT_DAT")->required();
    app->add_option("-o,--outdir", *out, "Output directory")->type_name("OUTPUT_DIR")->required();
    add_verbosity(*app, count, s->log_level, kLogLevelHelp);
    auto release = std::make_shared<std::string>();
    auto* release_opt =
        app->add_option("--release", *release,
                        "IPD-IMGT/HLA release the tables record [default: the one hla.dat names]")
            ->type_name("TEXT")
            ->check(CLI::Validator(
                [](const std::string& text) -> std::string {
                    if (text.empty()) return "the release text is empty";
                    // The text ends up on one report line and in JSON.
                    for (unsigned char c : text)
                        if (c < 0x20 || c == 0x7F) return "the release text holds a control character";
                    return {};
                },
                "", "release"));
    return {app, [=] {
                MakeDbSettings settings = *s;
                if (release_opt->count() > 0) settings.release = *release;
                settings.imgt_dat_path = *dat;
                settings.output_dir = *out;
                settings.verbosity = saturate(*count);
                return loxtyper_makedbs_main(std::move(settings));
            }};
}

// Help or version text that did not reach its reader (a full device, a
// closed pipe) is a failed run.
int printed(int status) {
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::cerr << "loxtyper: could not write to standard output\n";
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"", "loxtyper"};
    app.formatter(std::make_shared<HidingFormatter>());
    app.set_help_flag("-h,--help", "Print help");
    add_version(app);
    app.require_subcommand(1);

    const std::vector<Command> commands = {
        define_call_reads(app),
        define_extract_like(app, "call-contigs", loxtyper_callcontigs_main),
        define_call_consensus(app),
        define_align_imgt(app),
        define_extract_like(app, "extract-asm", loxtyper_extract_main),
        define_make_dbs(app),
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return printed(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return printed(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return printed(app.exit(e));
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        if (argc <= 1) std::cerr << app.help();
        return 2;
    }

    for (const auto& command : commands) {
        if (command.app->parsed()) return command.run();
    }
    return 0;
}
