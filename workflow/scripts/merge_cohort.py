#!/usr/bin/env python3
"""Merges the loxtyper reports of a cohort into two tables.

    merge_cohort.py --genotypes OUT.tsv --alleles OUT.tsv SAMPLE=REPORT.json...

The genotype table has one row per sample and locus pair of the report:
sample, locus, hap1, hap2, hap1_resolved, hap2_resolved, then hap1_g_group,
hap2_g_group, hap1_confidence, hap2_confidence and gl_string as the sample's
calls ("calls" and "gl_strings" of its report) give them. The allele table
counts the resolved calls of each locus at two fields: locus, allele, count,
locus_calls (resolved and unresolved calls), frequency, unresolved_calls.

Only the JSON report is read. It keeps no haplotype order inside a locus pair
(the sequences are keyed by name), so the calls of a pair are listed in name
order, except for assemblies: the target FASTA files that call-contigs leaves
beside its report say which haplotype each sequence came from.

Every report must name the same IPD-IMGT/HLA release; otherwise nothing is
written and the script exits with status 1.
"""

import argparse
import json
import os
import sys

NO_CALL = "NoCall"
TARGET_FILES = {1: "extracted.targets.h1.fasta", 2: "extracted.targets.h2.fasta"}
# New columns go at the end: scripts read the earlier ones by position.
GENOTYPE_HEADER = ["sample", "locus", "hap1", "hap2", "hap1_resolved", "hap2_resolved",
                   "hap1_g_group", "hap2_g_group", "hap1_confidence", "hap2_confidence", "gl_string"]
ALLELE_HEADER = ["locus", "allele", "count", "locus_calls", "frequency", "unresolved_calls"]


class MergeError(Exception):
    pass


def release_of(version):
    # "loxtyper 0.3.0;IPD-IMGT/HLA 3.55 (2024-01)": the program, then the release.
    _, sep, release = version.partition(";")
    return release.strip() if sep else version.strip()


def load_report(path):
    try:
        with open(path, encoding="utf-8") as handle:
            doc = json.load(handle)
    except OSError as err:
        raise MergeError(f"Cannot read report {path}: {err.strerror}") from err
    except (UnicodeDecodeError, json.JSONDecodeError) as err:
        raise MergeError(f"Report {path} is not valid JSON: {err}") from err
    if not isinstance(doc, dict) or not isinstance(doc.get("version"), str):
        raise MergeError(f"Report {path} has no version field")
    if not isinstance(doc.get("hla_calls"), dict):
        raise MergeError(f"Report {path} has no hla_calls object")
    return doc


def target_haplotypes(report_path):
    """Sequence name -> haplotype number, from the target FASTA files beside the report."""
    haplotypes = {}
    directory = os.path.dirname(report_path)
    for number, name in TARGET_FILES.items():
        path = os.path.join(directory, name)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as handle:
            for line in handle:
                if line.startswith(">"):
                    fields = line[1:].split()
                    if fields:
                        haplotypes[fields[0]] = number
    return haplotypes


def two_fields(star_name):
    locus, star, fields = star_name.partition("*")
    if not star:
        return None
    parts = fields.split(":")
    return f"{locus}*{':'.join(parts[:2])}" if len(parts) >= 2 else None


class Call:
    """The call of one sequence: its best matches as the report lists them,
    and its row of the sample's calls table (None in a report without one)."""

    def __init__(self, report, sequence, matches, row):
        if not isinstance(matches, list) or not all(isinstance(m, dict) for m in matches):
            raise MergeError(f"Report {report}: matches of {sequence} are not a list of objects")
        self.matches = matches
        self.row = row

    def from_row(self, key):
        """A field of the calls-table row as text; empty when absent or null."""
        value = self.row.get(key) if self.row else None
        return value if isinstance(value, str) else ""

    def text(self):
        if not self.matches:
            return NO_CALL
        first = self.matches[0]
        name, star_name = str(first.get("match_name", "")), str(first.get("star_name", ""))
        locus = star_name.partition("*")[0]
        # match_name holds the fields only, or the bare locus when the call
        # has exon differences.
        return name if name == locus or not locus else f"{locus}*{name}"

    def two_field_allele(self):
        """The two-field allele when every listed best match agrees on it and
        the call itself shows at least two fields, else None."""
        if not self.matches:
            return None
        shown = str(self.matches[0].get("match_name", ""))
        if len(shown.split(":")) < 2:
            return None
        alleles = {two_fields(str(m.get("star_name", ""))) for m in self.matches}
        return alleles.pop() if len(alleles) == 1 and None not in alleles else None


class CallRows:
    """The rows of a report's calls table ("calls") that hold a call, by
    locus; each row goes to one sequence of the pairs, in order, since a
    sequence name may come back in a later pair."""

    def __init__(self, report, doc):
        rows = doc.get("calls", [])
        if not isinstance(rows, list) or not all(isinstance(r, dict) for r in rows):
            raise MergeError(f"Report {report}: calls is not a list of objects")
        self.by_locus = {}
        for row in rows:
            if isinstance(row.get("best_allele"), str):
                self.by_locus.setdefault(row.get("locus"), []).append(row)

    def take(self, locus, sequence):
        rows = self.by_locus.get(locus, [])
        for i, row in enumerate(rows):
            if row.get("source") == sequence:
                return rows.pop(i)
        return None


def pair_calls(report, pair, haplotypes, locus, rows):
    """The two calls of one locus pair, haplotype 1 first."""
    if not isinstance(pair, dict):
        raise MergeError(f"Report {report}: a locus pair is not an object")
    names = list(pair)
    if len(names) > 2:
        raise MergeError(f"Report {report}: a locus pair holds {len(names)} sequences")
    by_haplotype = [haplotypes.get(n) for n in names]
    if len(names) == 2 and by_haplotype == [2, 1]:
        names.reverse()
    elif len(names) == 1 and by_haplotype == [2]:
        names.insert(0, None)
    calls = [Call(report, n, pair[n], rows.take(locus, n)) if n is not None else None for n in names]
    calls += [None] * (2 - len(calls))
    return calls


def merge(reports):
    """reports: list of (sample, report path). Returns (genotype rows, allele rows)."""
    docs = [(sample, path, load_report(path)) for sample, path in reports]
    releases = {}
    for sample, _, doc in docs:
        releases.setdefault(release_of(doc["version"]), []).append(sample)
    if len(releases) > 1:
        listed = "; ".join(f"{release}: {', '.join(samples)}" for release, samples in releases.items())
        raise MergeError("Samples were typed against different IPD-IMGT/HLA releases (" + listed +
                         "). Type every sample with the same release before merging.")

    genotype_rows = []
    counts = {}  # locus -> allele -> count
    unresolved = {}  # locus -> calls without a certain two-field allele
    for sample, path, doc in docs:
        haplotypes = target_haplotypes(path)
        rows = CallRows(path, doc)
        gl_strings = doc.get("gl_strings", {})
        if not isinstance(gl_strings, dict):
            raise MergeError(f"Report {path}: gl_strings is not an object")
        for locus in sorted(doc["hla_calls"]):
            pairs = doc["hla_calls"][locus]
            if locus == "Unknown":
                continue  # sequences that matched no locus carry no call
            if not isinstance(pairs, list):
                raise MergeError(f"Report {path}: calls of {locus} are not a list")
            gl_string = gl_strings.get(locus)
            for pair in pairs:
                calls = pair_calls(path, pair, haplotypes, locus, rows)
                texts, resolved = [], []
                for call in calls:
                    allele = call.two_field_allele() if call else None
                    texts.append(call.text() if call else NO_CALL)
                    resolved.append("true" if allele else "false")
                    if allele:
                        per_locus = counts.setdefault(locus, {})
                        per_locus[allele] = per_locus.get(allele, 0) + 1
                    elif call and call.matches:
                        unresolved[locus] = unresolved.get(locus, 0) + 1
                groups = [call.from_row("g_group") if call else "" for call in calls]
                confidence = [call.from_row("confidence") if call else "" for call in calls]
                genotype_rows.append([sample, locus, *texts, *resolved, *groups, *confidence,
                                      gl_string if isinstance(gl_string, str) else ""])

    allele_rows = []
    for locus in sorted(set(counts) | set(unresolved)):
        open_calls = unresolved.get(locus, 0)
        alleles = counts.get(locus, {})
        # Unresolved calls are copies of the locus too: leaving them out of
        # the denominator would raise every frequency of a poorly typed locus.
        total = sum(alleles.values()) + open_calls
        for allele, count in sorted(alleles.items(), key=lambda item: (-item[1], item[0])):
            allele_rows.append([locus, allele, str(count), str(total), f"{count / total:.6f}", str(open_calls)])
        if not alleles:
            # A locus of unresolved calls alone still says how many there were.
            allele_rows.append([locus, "", "0", str(total), f"{0:.6f}", str(open_calls)])
    return genotype_rows, allele_rows


def write_table(path, header, rows):
    # Written beside the final name and renamed, so that a failed run leaves
    # no partial table behind.
    staged = f"{path}.partial"
    with open(staged, "w", encoding="utf-8", newline="\n") as handle:
        for row in [header, *rows]:
            handle.write("\t".join(row) + "\n")
    os.replace(staged, path)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Merge loxtyper sample reports into cohort tables.")
    parser.add_argument("--genotypes", required=True, help="cohort genotype table to write")
    parser.add_argument("--alleles", required=True, help="cohort allele table to write")
    parser.add_argument("reports", nargs="+", metavar="SAMPLE=REPORT", help="sample name and its report JSON")
    args = parser.parse_args(argv)
    pairs = []
    for item in args.reports:
        sample, sep, path = item.partition("=")
        if not sep or not sample or not path:
            parser.error(f"expected SAMPLE=REPORT, got {item!r}")
        pairs.append((sample, path))
    return args, pairs


def main(argv):
    args, reports = parse_args(argv)
    try:
        genotype_rows, allele_rows = merge(reports)
        write_table(args.genotypes, GENOTYPE_HEADER, genotype_rows)
        write_table(args.alleles, ALLELE_HEADER, allele_rows)
    except MergeError as err:
        print(f"merge_cohort: {err}", file=sys.stderr)
        return 1
    except OSError as err:
        print(f"merge_cohort: cannot write {err.filename}: {err.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
