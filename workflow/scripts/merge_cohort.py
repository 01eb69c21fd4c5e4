#!/usr/bin/env python3
"""Merges the loxtyper reports of a cohort into two tables.

    merge_cohort.py --genotypes OUT.tsv --alleles OUT.tsv [--page OUT.html] SAMPLE=REPORT.json...

The genotype table has one row per sample and locus pair of the report:
sample, locus, hap1, hap2, hap1_resolved, hap2_resolved, then hap1_g_group,
hap2_g_group, hap1_confidence, hap2_confidence and gl_string as the sample's
calls ("calls" and "gl_strings" of its report) give them. The allele table
counts the resolved calls of each locus at two fields: locus, allele, count,
locus_calls (resolved and unresolved calls), frequency, unresolved_calls.
The page shows both: the allele frequencies of each locus as bars, and every
sample's calls linking to its own report page (SAMPLE/loxtyper_report.html
beside the page), samples with unresolved calls first.

Only the JSON report is read. It keeps no haplotype order inside a locus pair
(the sequences are keyed by name), so the calls of a pair are listed in name
order, except for assemblies: the target FASTA files that call-contigs leaves
beside its report say which haplotype each sequence came from.

Every report must name the same IPD-IMGT/HLA release; otherwise nothing is
written and the script exits with status 1.
"""

import argparse
import html
import json
import os
import sys
import urllib.parse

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
    """reports: list of (sample, report path). Returns (genotype rows, allele rows, release)."""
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
    return genotype_rows, allele_rows, next(iter(releases), "")


def write_table(path, header, rows):
    # Written beside the final name and renamed, so that a failed run leaves
    # no partial table behind.
    staged = f"{path}.partial"
    with open(staged, "w", encoding="utf-8", newline="\n") as handle:
        for row in [header, *rows]:
            handle.write("\t".join(row) + "\n")
    os.replace(staged, path)


PAGE_STYLE = """
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;color:#1b1f24}
main{max-width:1100px;margin:0 auto;padding:12px}
h2{font-size:1.2em;border-bottom:1px solid #d5d9de;margin-top:1.2em}
.scroll{overflow-x:auto}
table{border-collapse:collapse;font-size:.92em}
th,td{border:1px solid #d5d9de;padding:3px 7px;text-align:left;vertical-align:top}
th{background:#f6f8fa}
td.low{background:#fff3cd}
.bar{display:flex;align-items:center;gap:6px;margin:2px 0;font-size:.9em}
.bar span.name{flex:0 0 11em;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.bar span.track{flex:1 1 auto;background:#eef1f4;border-radius:2px}
.bar span.fill{display:block;height:12px;background:#1f77b4;border-radius:2px}
.bar span.value{flex:0 0 7em}
td{white-space:nowrap}
.note{color:#5b6470}
@media print{*{-webkit-print-color-adjust:exact;print-color-adjust:exact}section{break-inside:avoid}}
"""


def write_page(path, genotype_rows, allele_rows, release):
    """The cohort page: allele frequencies per locus as bars, then the calls
    of every sample, those with unresolved calls first."""
    esc = html.escape
    parts = ["<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>",
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>",
             "<title>loxtyper cohort</title><style>", PAGE_STYLE, "</style></head><body><main>",
             "<h1>Cohort</h1>", f"<p class=\"note\">{esc(release)}</p>"]
    parts.append("<section id=\"frequencies\"><h2>Allele frequencies (two fields; unresolved calls count "
                 "among a locus's calls)</h2>")
    by_locus, open_calls = {}, {}
    for locus, allele, count, total, frequency, unresolved_calls in allele_rows:
        open_calls[locus] = int(unresolved_calls)
        if allele:
            by_locus.setdefault(locus, []).append((allele, int(count), int(total), float(frequency)))
        else:
            by_locus.setdefault(locus, [])
            by_locus[locus].append(("", 0, int(total), 0.0))
    for locus in sorted(by_locus):
        total = by_locus[locus][0][2]
        parts.append(f"<section class=\"locus\"><h3>{esc(locus)} ({total} calls, {open_calls[locus]} unresolved)</h3>")
        for allele, count, _, frequency in by_locus[locus]:
            if not allele:
                continue
            width = max(1.0, 100.0 * frequency)
            parts.append(f"<div class=\"bar\"><span class=\"name\">{esc(allele)}</span>"
                         f"<span class=\"track\"><span class=\"fill\" style=\"width:{width:.1f}%\"></span></span>"
                         f"<span class=\"value\">{frequency:.3f} ({count})</span></div>")
        parts.append("</section>")
    if not by_locus:
        parts.append("<p class=\"note\">No resolved call.</p>")
    parts.append("</section>")

    unresolved, rows_of = {}, {}
    for sample, locus, hap1, hap2, res1, res2, *_ in genotype_rows:
        rows_of.setdefault(sample, []).append((locus, hap1, hap2, res1, res2))
        unresolved[sample] = unresolved.get(sample, 0) + (res1 != "true") + (res2 != "true")
    order = sorted(rows_of, key=lambda s: (-unresolved[s], s))
    parts.append("<section id=\"samples\"><h2>Calls per sample</h2>"
                 "<p class=\"note\">Samples with unresolved calls (no call, locus only, or ties of "
                 "several two-field alleles) first; each name opens the sample's own page.</p>"
                 "<div class=\"scroll\"><table><thead><tr><th>Sample</th><th>Unresolved</th><th>Locus</th>"
                 "<th>Haplotype 1</th><th>Haplotype 2</th></tr></thead><tbody>")
    for sample in order:
        link = urllib.parse.quote(sample, safe="") + "/loxtyper_report.html"
        for k, (locus, hap1, hap2, res1, res2) in enumerate(rows_of[sample]):
            parts.append("<tr>")
            if k == 0:
                span = len(rows_of[sample])
                parts.append(f"<td rowspan=\"{span}\"><a href=\"{esc(link)}\">{esc(sample)}</a></td>"
                             f"<td rowspan=\"{span}\">{unresolved[sample]}</td>")
            parts.append(f"<td>{esc(locus)}</td>")
            for call, res in ((hap1, res1), (hap2, res2)):
                low = "" if res == "true" else " class=\"low\""
                parts.append(f"<td{low}>{esc(call)}</td>")
            parts.append("</tr>")
    parts.append("</tbody></table></div></section></main></body></html>\n")
    staged = f"{path}.partial"
    with open(staged, "w", encoding="utf-8", newline="\n") as handle:
        handle.write("".join(parts))
    os.replace(staged, path)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Merge loxtyper sample reports into cohort tables.")
    parser.add_argument("--genotypes", required=True, help="cohort genotype table to write")
    parser.add_argument("--alleles", required=True, help="cohort allele table to write")
    parser.add_argument("--page", help="cohort HTML page to write")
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
        genotype_rows, allele_rows, release = merge(reports)
        write_table(args.genotypes, GENOTYPE_HEADER, genotype_rows)
        write_table(args.alleles, ALLELE_HEADER, allele_rows)
        if args.page:
            write_page(args.page, genotype_rows, allele_rows, release)
    except MergeError as err:
        print(f"merge_cohort: {err}", file=sys.stderr)
        return 1
    except OSError as err:
        print(f"merge_cohort: cannot write {err.filename}: {err.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
