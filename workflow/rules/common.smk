# The sample sheet and the helpers that turn a sheet row into a job's inputs
# and options; included by the Snakefile.

import csv
import os
import re
import shlex
import sys

from snakemake.exceptions import WorkflowError

SHEET = config.get("sheet", "samples.tsv")
LOXTYPER = str(config.get("loxtyper", "loxtyper"))

# The sheet columns each kind of sample reads.
KINDS = {
    "consensus": {"required": ["fasta"], "optional": []},
    "contigs": {"required": ["bam", "hap1"], "optional": ["hap2"]},
    "reads": {"required": ["bam"], "optional": []},
}
# Sample names become directory names and file-name wildcards.
SAMPLE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*")
MERGED = ("cohort_genotypes.tsv", "cohort_alleles.tsv", "cohort_report.html")
MERGE_LOG = "merge_cohort.log"


def results_clash(name):
    """The file of results/ that a sample of this name would be confused
    with, or None. A sample's folder sits beside the merge's files: a name
    equal to one of them, to its stem or to the merge's staged copy is
    refused, compared without case as some file systems compare names."""
    wanted = name.casefold()
    for file in MERGED + (MERGE_LOG,):
        if wanted in {file.casefold(), os.path.splitext(file)[0].casefold(), f"{file}.partial".casefold()}:
            return file
    return None


def read_sheet(path):
    if not os.path.isfile(path):
        raise WorkflowError(f"Sample sheet not found: {path} (name it with --config sheet=PATH)")
    # utf-8-sig: spreadsheet programs often start the file with a byte-order mark.
    with open(path, newline="", encoding="utf-8-sig") as handle:
        reader = csv.DictReader(handle, delimiter="\t", quoting=csv.QUOTE_NONE)
        header = reader.fieldnames or []
        for column in ("sample", "kind"):
            if column not in header:
                raise WorkflowError(f"Sample sheet {path} has no '{column}' column (header: {header})")
        samples = {}
        for line, row in enumerate(reader, start=2):
            if not any((cell or "").strip() for cell in row.values() if isinstance(cell, str)):
                continue
            cells = {key: (value or "").strip() for key, value in row.items() if isinstance(key, str)}
            name, kind = cells["sample"], cells["kind"]
            where = f"{path} line {line}"
            if not SAMPLE_NAME.fullmatch(name):
                raise WorkflowError(
                    f"{where}: sample name '{name}' must start with a letter or digit and hold only "
                    "letters, digits, '.', '_' and '-'")
            clash = results_clash(name)
            if clash:
                raise WorkflowError(f"{where}: sample name '{name}' clashes with results/{clash}, which the "
                                    "cohort merge writes; rename the sample")
            if name in samples:
                raise WorkflowError(f"{where}: sample '{name}' is listed twice")
            if kind not in KINDS:
                raise WorkflowError(f"{where}: kind '{kind}' of sample '{name}' is not one of "
                                    + ", ".join(KINDS))
            for column in KINDS[kind]["required"]:
                if not cells.get(column):
                    raise WorkflowError(f"{where}: sample '{name}' of kind {kind} needs a '{column}' path")
            samples[name] = {"kind": kind, **{c: cells.get(c, "") for c in
                                              KINDS[kind]["required"] + KINDS[kind]["optional"]}}
    if not samples:
        raise WorkflowError(f"Sample sheet {path} lists no samples")
    return samples


SAMPLES = read_sheet(SHEET)


def samples_of(kind):
    names = [name for name, row in SAMPLES.items() if row["kind"] == kind]
    # A pattern that matches nothing keeps a kind without samples from
    # claiming any output.
    return "|".join(re.escape(n) for n in names) if names else "(?!)"


def present_inputs(*columns):
    # A file that does not exist is left out of the job's inputs, so that
    # Snakemake still schedules the job (and the others, with --keep-going)
    # and loxtyper itself reports the missing file when the job runs.
    def inputs(wildcards):
        paths = [SAMPLES[wildcards.sample][c] for c in columns]
        return [p for p in paths if p and os.path.exists(p)]
    return inputs


def option(flag, column):
    def text(wildcards):
        path = SAMPLES[wildcards.sample][column]
        return f"{flag} {shlex.quote(path)}" if path else ""
    return text


def sets_log_level(args):
    """Whether command-line options choose a log level themselves (the
    program refuses --log-level twice, and -v outranks it)."""
    try:
        tokens = shlex.split(args)
    except ValueError:
        return False  # the command reports the malformed options itself
    return any(t == "--verbose" or t == "--log-level" or t.startswith("--log-level=")
               or re.fullmatch(r"-[A-Za-z]*v[A-Za-z]*", t) for t in tokens)


def extra_args(kind):
    # One --db for every command, so that the whole cohort is typed against
    # the same release (the merge refuses a mix).
    db = str(config.get("db", ""))
    user = str(config.get(f"{kind}_args", ""))
    # The program logs warnings only by default; a job's log should say what
    # it did, unless the options ask for another level.
    level = "" if sets_log_level(user) else "--log-level info"
    return " ".join(filter(None, (f"--db {shlex.quote(db)}" if db else "", level, user)))


REPORT = {
    "json": "results/{sample}/loxtyper_report.json",
    "tsv": "results/{sample}/loxtyper_report.tsv",
    "summary": "results/{sample}/loxtyper_summary.tsv",
    "page": "results/{sample}/loxtyper_report.html",
    "calls": "results/{sample}/loxtyper_calls.tsv",
}

# Runs a typing command; the job fails with the command's status, or when the
# command, whatever its status, wrote no report. The tail of the command's log
# is shown, since a cohort run prints many jobs' messages together.
TYPE_SHELL = """
status=0
{params.exe:q} {params.command} {params.inputs} -o {params.outdir:q} -j {threads} {params.extra} 2> {log:q} || status=$?
if [ "$status" -ne 0 ]; then
    echo "loxtyper {params.command} failed for sample {wildcards.sample} (status $status); end of {log}:" >&2
    tail -n 20 {log:q} >&2
    exit "$status"
fi
if [ ! -s {output.json:q} ]; then
    echo "loxtyper {params.command} wrote no report for sample {wildcards.sample}; end of {log}:" >&2
    tail -n 20 {log:q} >&2
    exit 1
fi
"""
