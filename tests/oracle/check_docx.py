#!/usr/bin/env python3
"""Checks vorlin-convert's Word results against their sources, from the rule
as we state it and nothing of the engine's code.

Per package: the same entries in the same order with the same compression
method and modification time; every entry that is not a story part keeps its
exact bytes. Per story part: paragraphs with fields, revisions or content
controls (and everything nested in them) are copied byte for byte and
counted; every other paragraph keeps its text, its emphasised letters are in
bold runs and every other character keeps its bold state and its other run
properties; bytes outside the paragraphs emphasis changes stay as they were.
The program's word count and its warning about untouched paragraphs must
agree with ours.

    check_docx.py --convert PATH/vorlin-convert --corpus DIR [FILE.docx ...]

Without files, every .docx directly in DIR/docx (VORLIN_CORPUS wins over
--corpus); exits with 77 when that folder is absent.
"""

import bisect
import os
import re
import sys

from lxml import etree

# No compiled files left beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
P, R, T, RPR = (f"{{{W}}}{n}" for n in ("p", "r", "t", "rPr"))
B, BCS, FLDCHAR = (f"{{{W}}}{n}" for n in ("b", "bCs", "fldChar"))
FLDCHARTYPE, VAL = f"{{{W}}}fldCharType", f"{{{W}}}val"
PROTECTED = {f"{{{W}}}{n}" for n in ("fldChar", "instrText", "fldSimple", "ins", "del", "sdt")}
FALLBACK, CHOICE = f"{{{MC}}}Fallback", f"{{{MC}}}Choice"

# The story parts, by their whole name (the pattern of src/word/docx.h).
STORY = re.compile(r"word/(document|header\d*|footer\d*|footnotes|endnotes|comments)\.xml")

SKIPPED_WARNING = re.compile(r"Se conservaron sin convertir (\d+) párrafos? con campos, revisiones o controles\.")

PARSER = etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True, load_dtd=False)


# --- Raw element spans -------------------------------------------------------

_TOKENS = (r"<!--.*?-->|<!\[CDATA\[.*?\]\]>|<\?.*?\?>|<!DOCTYPE(?:[^\[>]|\[.*?\])*>"
           r"|</([^\s>]+)\s*>"
           r"|<([^\s/>!?]+)((?:\s+[^\s=/>]+\s*=\s*(?:\"[^\"]*\"|'[^']*'))*)\s*(/?)>")
_XMLNS = r"xmlns(?::([^\s=]+))?\s*=\s*(?:\"([^\"]*)\"|'([^']*)')"
_SCAN = {str: (re.compile(_TOKENS, re.S), re.compile(_XMLNS)),
         bytes: (re.compile(_TOKENS.encode(), re.S), re.compile(_XMLNS.encode()))}


def element_spans(text, wanted=None):
    """[start, end, namespace, local name] of every element of `text` (bytes
    of UTF-8 or str) whose local name is `wanted` (every element for None), in
    document order: where its start tag begins and its end tag ends. Read from
    the characters themselves, so that an untouched paragraph can be compared
    byte for byte."""
    tokens, xmlns = _SCAN[type(text)]
    as_str = (lambda v: v.decode("utf-8")) if isinstance(text, bytes) else (lambda v: v)
    marker = b"xmlns" if isinstance(text, bytes) else "xmlns"
    spans = []
    stack = []  # (qualified name, span or None, namespaces in scope)
    scope = {"xml": "http://www.w3.org/XML/1998/namespace"}
    for match in tokens.finditer(text):
        closing, opening = match.group(1), match.group(2)
        if closing is not None:
            qname, span, _ = stack.pop()
            if qname != closing:
                raise ValueError(f"end tag {as_str(closing)} closes {as_str(qname)}")
            if span is not None:
                span[1] = match.end()
            scope = stack[-1][2] if stack else {"xml": "http://www.w3.org/XML/1998/namespace"}
        elif opening is not None:
            names = scope
            attributes = match.group(3)
            if marker in attributes:
                names = dict(scope)
                for decl in xmlns.finditer(attributes):
                    uri = decl.group(2) if decl.group(2) is not None else decl.group(3)
                    names[as_str(decl.group(1)) if decl.group(1) is not None else ""] = as_str(uri)
            qname = as_str(opening)
            prefix, _, name = qname.rpartition(":")
            span = None
            if wanted is None or name == wanted:
                span = [match.start(), None, names.get(prefix), name]
                spans.append(span)
            if match.group(4):
                if span is not None:
                    span[1] = match.end()
            else:
                stack.append((opening, span, names))
                scope = names
    if stack:
        raise ValueError("unclosed elements")
    return spans


def decoded_for_scan(data):
    """UTF-8 stays bytes; UTF-16 becomes str."""
    if data[:2] in (b"\xff\xfe", b"\xfe\xff") or data[:2] in (b"<\x00", b"\x00<"):
        return data.decode("utf-16")
    return data


# --- Paragraphs of a story part ----------------------------------------------

class Paragraph:
    def __init__(self, element, ancestors, protected_above, unshown):
        self.element = element
        self.ancestors = ancestors            # enclosing paragraphs, outermost first
        self.protected_above = protected_above
        self.protected_below = False
        self.field = False
        self.unshown = unshown                # inside an mc:Fallback beside an mc:Choice
        self.skipped = False


def analyse(root):
    """Every w:p of the tree in document order, with why it is left alone."""
    paragraphs = []
    by_element = {}
    open_paragraphs = []
    protected_open = 0
    unshown_open = 0
    depth = 0
    for event, node in etree.iterwalk(root, events=("start", "end")):
        tag = node.tag
        if event == "start":
            if tag == P:
                info = Paragraph(node, list(open_paragraphs), protected_open > 0, unshown_open > 0)
                paragraphs.append(info)
                by_element[node] = info
                open_paragraphs.append(info)
            own = open_paragraphs[-1] if open_paragraphs else None
            if depth > 0 and own is not None:
                own.field = True
            if tag in PROTECTED:
                protected_open += 1
                for holder in open_paragraphs:
                    holder.protected_below = True
            if tag == FLDCHAR:
                if own is not None:
                    own.field = True
                kind = node.get(FLDCHARTYPE)
                if kind == "begin":
                    depth += 1
                elif kind == "end":
                    depth = max(0, depth - 1)
            if tag == FALLBACK:
                parent = node.getparent()
                if parent is not None and any(c.tag == CHOICE for c in parent):
                    unshown_open += 1
        else:
            if tag == P:
                open_paragraphs.pop()
            if tag in PROTECTED:
                protected_open -= 1
            if tag == FALLBACK:
                parent = node.getparent()
                if parent is not None and any(c.tag == CHOICE for c in parent):
                    unshown_open -= 1
    for info in paragraphs:  # holders come before what they hold
        info.skipped = (info.field or info.protected_below or info.protected_above
                        or any(a.skipped for a in info.ancestors))
    return paragraphs, by_element


def own_runs(p):
    """The w:r below `p` in document order that no nested w:p holds."""
    runs = []
    stack = list(reversed(p))
    while stack:
        node = stack.pop()
        if node.tag == P:
            continue
        if node.tag == R:
            runs.append(node)
        stack.extend(reversed(node))
    return runs


def paragraph_text(p):
    """The paragraph's text and its pieces: (start, end, run) per w:t, with
    run None for the single space that stands for a run's other elements."""
    pieces, segments, at = [], [], 0
    for run in own_runs(p):
        for child in run:
            if not isinstance(child.tag, str) or child.tag == RPR:
                continue
            text = (child.text or "") if child.tag == T else " "
            if text:
                pieces.append(text)
                segments.append((at, at + len(text), run if child.tag == T else None))
                at += len(text)
    return "".join(pieces), segments


def _on_off(rpr, tag):
    if rpr is None:
        return None
    for child in rpr:
        if child.tag == tag:
            value = child.get(VAL)
            return value is None or value in ("1", "true", "on")
    return None


def canon(node):
    """A comparable form of a subtree, blind to namespace prefixes."""
    if not isinstance(node.tag, str):
        return (str(node.tag), node.text or "")
    return (node.tag, tuple(sorted(node.attrib.items())), node.text or "",
            tuple((canon(c), c.tail or "") for c in node))


class RunFacts:
    """Per run: its direct bold states and its other direct properties."""

    def __init__(self):
        self.cache = {}

    def __call__(self, run):
        facts = self.cache.get(run)
        if facts is None:
            rpr = next((c for c in run if c.tag == RPR), None)
            bold = (_on_off(rpr, B), _on_off(rpr, BCS))
            others = () if rpr is None else tuple(canon(c) for c in rpr if c.tag not in (B, BCS))
            facts = self.cache[run] = (bold, others)
        return facts


def skeleton(p):
    """The paragraph without its text runs: what emphasis must not touch
    besides them. Runs that hold nested paragraphs (text boxes) stay, less
    their w:t."""
    copy = etree.fromstring(etree.tostring(p))
    for run in list(copy.iter(R)):
        parent = run.getparent()
        if parent is None:
            continue
        if next(run.iter(P), None) is None:
            parent.remove(run)
        else:
            for t in [c for c in run if c.tag == T]:
                run.remove(t)
    return canon(copy)


def describe(text):
    return common.show(text.strip() or text)


class PartResult:
    def __init__(self):
        self.words = 0
        self.skipped = 0


def check_part(name, source, result, findings, percent=common.PERCENT, min_length=common.MIN_LENGTH):
    """Compares one story part; faults go to `findings`. Returns our word and
    untouched-paragraph counts for it."""
    counts = PartResult()
    try:
        src_root = etree.fromstring(source, PARSER)
    except etree.XMLSyntaxError as error:
        findings.add(f"{name}: source does not parse ({error}); skipped by the oracle")
        return counts
    try:
        res_root = etree.fromstring(result, PARSER)
    except etree.XMLSyntaxError as error:
        findings.add(f"{name}: result is not well-formed XML: {error}")
        return counts
    src_paragraphs, _ = analyse(src_root)
    res_paragraphs = list(res_root.iter(P))
    counts.skipped = sum(1 for info in src_paragraphs if info.skipped)
    if len(res_paragraphs) != len(src_paragraphs):
        findings.add(f"{name}: {len(res_paragraphs)} paragraphs in the result, {len(src_paragraphs)} in the source")
        return counts

    src_scan, res_scan = decoded_for_scan(source), decoded_for_scan(result)
    src_spans = [s for s in element_spans(src_scan, "p") if s[2] == W]
    res_spans = [s for s in element_spans(res_scan, "p") if s[2] == W]
    if len(src_spans) != len(src_paragraphs) or len(res_spans) != len(res_paragraphs):
        findings.add(f"{name}: the raw reading of the paragraphs disagrees with the parser; skipped by the oracle")
        return counts
    if (source[:3] == b"\xef\xbb\xbf") != (result[:3] == b"\xef\xbb\xbf"):
        findings.add(f"{name}: byte-order mark added or dropped")

    facts = RunFacts()
    emphasised_in = [0] * len(src_paragraphs)  # intervals per paragraph, holders included
    index = {info.element: i for i, info in enumerate(src_paragraphs)}
    for i, info in enumerate(src_paragraphs):
        if info.skipped:
            continue
        src_p, res_p = info.element, res_paragraphs[i]
        text, src_owner = paragraph_text(src_p)
        res_text, res_owner = paragraph_text(res_p)
        found = common.intervals(text, percent, min_length)
        if not info.unshown:
            counts.words += len(found)
        emphasised_in[i] += len(found)
        for holder in info.ancestors:
            emphasised_in[index[holder.element]] += len(found)
        if res_text != text:
            findings.add(f"{name}: paragraph {i + 1}: text {describe(res_text)}, source {describe(text)}")
            continue
        # Cut the text where a source run, a result run or an emphasised
        # interval begins or ends; each piece is then judged once.
        cuts = sorted({0, len(text)} | {x for seg in src_owner for x in seg[:2]}
                      | {x for seg in res_owner for x in seg[:2]} | {x for iv in found for x in iv})
        src_starts, res_starts = [seg[0] for seg in src_owner], [seg[0] for seg in res_owner]
        wrong = []
        emphasised = iter(found)
        current = next(emphasised, None)
        for a, b in zip(cuts, cuts[1:]):
            while current is not None and current[1] <= a:
                current = next(emphasised, None)
            in_prefix = current is not None and current[0] <= a < current[1]
            src_run = src_owner[bisect.bisect_right(src_starts, a) - 1][2]
            res_run = res_owner[bisect.bisect_right(res_starts, a) - 1][2]
            piece = text[a:b]
            if src_run is None or res_run is None:
                if (src_run is None) != (res_run is None):
                    wrong.append(f"{piece!r} at {a} moved between text and other run content")
                continue
            (src_bold, src_other), (res_bold, res_other) = facts(src_run), facts(res_run)
            if in_prefix:
                if res_bold != (True, True):
                    wrong.append(f"{piece!r} at {a} should be bold (w:b, w:bCs = {res_bold})")
            elif res_bold != src_bold and not piece.isspace():
                wrong.append(f"{piece!r} at {a} bold {res_bold}, source {src_bold}")
            if res_other != src_other:
                wrong.append(f"{piece!r} at {a}: run properties besides bold changed")
        if wrong:
            findings.add(f"{name}: paragraph {i + 1} {describe(text)}: " + "; ".join(wrong[:3])
                         + (f" (+{len(wrong) - 3})" if len(wrong) > 3 else ""))

    # Raw comparison: untouched paragraphs, paragraphs without emphasis and
    # everything between the outermost paragraphs keep their bytes.
    src_at, res_at = 0, 0
    for i, info in enumerate(src_paragraphs):
        if info.ancestors:
            if info.skipped and not any(a.skipped for a in info.ancestors) and \
                    src_scan[slice(*src_spans[i][:2])] != res_scan[slice(*res_spans[i][:2])]:
                findings.add(f"{name}: untouched paragraph {i + 1} (nested) changed")
            continue
        (s0, s1), (r0, r1) = src_spans[i][:2], res_spans[i][:2]
        if src_scan[src_at:s0] != res_scan[res_at:r0]:
            findings.add(f"{name}: bytes before paragraph {i + 1} changed")
        src_at, res_at = s1, r1
        same = src_scan[s0:s1] == res_scan[r0:r1]
        if info.skipped:
            if not same:
                text, _ = paragraph_text(info.element)
                findings.add(f"{name}: paragraph {i + 1} {describe(text)} must be left untouched (field, "
                             f"revision or content control) but was changed")
        elif emphasised_in[i] == 0:
            if not same:
                findings.add(f"{name}: paragraph {i + 1} has nothing to emphasise but was rewritten")
        elif not same and skeleton(info.element) != skeleton(res_paragraphs[i]):
            findings.add(f"{name}: paragraph {i + 1}: something besides its runs changed")
    if src_scan[src_at:] != res_scan[res_at:]:
        findings.add(f"{name}: bytes after the last paragraph changed")
    return counts


# --- Packages ----------------------------------------------------------------

class PackageResult:
    def __init__(self):
        self.words = 0
        self.skipped = 0


def check_package(source, result, findings, percent=common.PERCENT, min_length=common.MIN_LENGTH):
    """Compares two packages given as bytes."""
    totals = PackageResult()
    try:
        src_entries = common.read_zip(source)
    except common.ZipFault as error:
        findings.add(f"source is not readable: {error}")
        return totals
    try:
        res_entries = common.read_zip(result)
    except common.ZipFault as error:
        findings.add(f"result is not a readable ZIP archive: {error}")
        return totals
    src_names = [e.raw_name for e in src_entries]
    res_names = [e.raw_name for e in res_entries]
    if src_names != res_names:
        findings.add(f"entries differ: result {[n.decode('utf-8', 'replace') for n in res_names]}")
        return totals
    for src, res in zip(src_entries, res_entries):
        name = src.name
        if (res.method, res.local_method) != (src.method, src.local_method):
            findings.add(f"{name}: compression method {res.method}, source {src.method}")
        if (res.dos_time, res.dos_date, res.local_time, res.local_date) != \
                (src.dos_time, src.dos_date, src.local_time, src.local_date):
            findings.add(f"{name}: modification time changed")
        try:
            src_data = src.data()
        except common.ZipFault as error:
            findings.add(f"source entry unreadable: {error}")
            continue
        try:
            res_data = res.data()
        except common.ZipFault as error:
            findings.add(f"result entry unreadable: {error}")
            continue
        if STORY.fullmatch(name):
            counts = check_part(name, src_data, res_data, findings, percent, min_length)
            totals.words += counts.words
            totals.skipped += counts.skipped
        elif res_data != src_data:
            findings.add(f"{name}: not a story part, yet its bytes changed")
    return totals


def check_report(report, totals, findings, notes):
    """The program's own figures against ours."""
    words = report.get("words")
    if words != totals.words:
        findings.add(f"words: program says {words}, the rule gives {totals.words}")
    warned = []
    for warning in report.get("warnings", []):
        match = SKIPPED_WARNING.fullmatch(warning)
        if match:
            warned.append(int(match.group(1)))
        else:
            notes.append(f"warning: {warning}")
    if totals.skipped == 0 and warned:
        findings.add(f"untouched paragraphs: program warns of {warned}, the rule gives none")
    elif totals.skipped and warned != [totals.skipped]:
        findings.add(f"untouched paragraphs: program warns of {warned or 'none'}, the rule gives {totals.skipped}")


def check_file(exe, path):
    findings, notes = common.Findings(), []
    with open(path, "rb") as f:
        source = f.read()
    done = common.convert(exe, path, ".docx")
    if done.returncode != 0 or done.output is None or done.report is None:
        findings.add(f"conversion failed (exit {done.returncode}): {done.stderr.strip()[:300]}")
        return findings, notes, None
    totals = check_package(source, done.output, findings)
    check_report(done.report, totals, findings, notes)
    return findings, notes, (done.report.get("words"), totals.words, totals.skipped)


def main(argv=None):
    return common.run_checker(__doc__, "docx", ".docx", "Word documents", check_file,
                              lambda f: f" words={f[0]} skipped={f[2]}", argv)


if __name__ == "__main__":
    sys.exit(main())
