#!/usr/bin/env python3
"""Checks vorlin-convert's books against their sources, from the rule as we
state it and nothing of the engine's code.

Our only changes to a book are <b class="C">…</b> (with the prefix the
document gives XHTML) around the emphasised letters in its content
documents, and our record, META-INF/vorlin-reader.xml. C is "vorlin", or
where the source's content documents hold that text anywhere, the first of
"vorlin-2", "vorlin-3", … they hold nowhere; the record names it
(<vorlin-reader version="1" marks="C">), so that the author's own elements
are never taken for ours. Where the source's mimetype entry was not first,
stored, without extra field and exactly "application/epub+zip", the record
keeps it (<mimetype place="N" central="…" local="…"/> in base64, or an
empty <mimetype/> where there was none), so that undo can put it back; and
for each content document it rewrote, the source's entry (<entry kept="…"/>:
its central record in base64 first, then its local header, descriptor and
packing), so that undo writes it back byte for byte. So:

- the result has the source's entries in the source's order (the mimetype
  entry may have been put first, stored, as the format wants), then our
  record, stored, last; every entry outside the spine keeps its exact bytes;
- the record names a class as above, and keeps the source's mimetype entry
  exactly when it had to;
- in every content document, taking out exactly our start tags (of the
  record's class) and their end tags, in the document's own encoding, gives
  back the source's bytes;
- every mark holds only letters and marks (Unicode L and M), no markup;
- read as a stream of characters with tags left out, our marks form runs.
  Words run across inline markup, so one prefix may be split over several
  marks (`<b class="vorlin">in</b><i><b class="vorlin">fo</b>rmación</i>`);
  a run is the marks that only tags (or soft hyphens) separate. A run may not
  begin right after a letter that nothing but inline elements separates from
  it (that would be the middle of a word), and it must be exactly the
  emphasised prefix of the word it begins. Where the word ends is only
  certain up to the next tag: the word is at least the run and the letters
  that follow it in the same text, and at most everything up to the next
  character that is not a letter or a mark; the run must be the prefix of one
  of those readings. Two runs that only non-inline tags separate may be one
  word or two, and either reading may hold;
- a word that begins after a separator in plain running text (paragraphs,
  headings, lists, tables, inline emphasis) has a mark;
- the program's word count lies between the fewest and the most words those
  runs can be;
- undo (--quitar-enfasis) gives back every entry of the source: names and
  order, method, times, extra fields, comment and bytes.

    check_epub.py --convert PATH/vorlin-convert --corpus DIR [BOOK.epub ...]

Without books, every .epub directly in DIR/epub (VORLIN_CORPUS wins over
--corpus); exits with 77 when that folder is absent.
"""

import base64
import html.entities
import os
import posixpath
import re
import struct
import subprocess
import sys
import tempfile
import urllib.parse

from lxml import etree

# No compiled files left beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

XHTML = "http://www.w3.org/1999/xhtml"
MARK_CLASS = "vorlin"
SOFT_HYPHEN = "\u00ad"
MIMETYPE = b"application/epub+zip"
RECORD = "META-INF/vorlin-reader.xml"


def start_tag(mark_class):
    """Our start tag, in any prefix, exactly as we write it."""
    return re.compile(r'<((?:[^\s<>/:="\'!?]+:)?)b class="' + re.escape(mark_class) + '">')

# Elements whose text is certainly left alone: no mark may fall inside them,
# and their text is no part of any word. Some are no text a reader sees
# (scripts, styles, the head, templates, ruby annotations, options); the
# others are text read without emphasis (code, keyboard input, program
# output, preformatted text, times, text areas).
LEFT_ALONE = {"script", "style", "head", "template", "option", "rt", "rp",
              "code", "kbd", "samp", "pre", "time", "textarea"}
# Elements that certainly do not part a word: the inline phrasing elements.
INLINE = {"a", "abbr", "b", "cite", "dfn", "em", "font", "i", "mark", "s", "small", "span", "strong", "u", "big"}
# Elements of plain running text, where every word must have been emphasised.
PLAIN = INLINE | {"html", "body", "div", "p", "h1", "h2", "h3", "h4", "h5", "h6", "section", "article",
                  "blockquote", "li", "ul", "ol", "dl", "dt", "dd", "table", "thead", "tbody", "tfoot", "tr",
                  "td", "th", "figure", "figcaption", "header", "footer", "main", "center"}

PARSER = etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True, load_dtd=False)

# What separates two characters of the stream: nothing, inline tags or soft
# hyphens only, or some other element.
NONE, INLINE_GAP, OTHER_GAP = 0, 1, 2


# --- Encodings and our marks ---------------------------------------------------

def encoding_of(data):
    """(codec, byte-order mark) of a content document."""
    for bom, codec in ((b"\xef\xbb\xbf", "utf-8"), (b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be")):
        if data.startswith(bom):
            return codec, bom
    if data.startswith(b"<\x00"):
        return "utf-16-le", b""
    if data.startswith(b"\x00<"):
        return "utf-16-be", b""
    return "utf-8", b""


def strip_marks(data, faults=None, mark_class=MARK_CLASS):
    """The document without our marks, re-encoded as it came, and the number
    of marks taken out. Each start tag goes with the first end tag of b in the
    same prefix after it; anything but character data between them is a
    fault."""
    codec, bom = encoding_of(data)
    text = data[len(bom):].decode(codec)
    out, at, count = [], 0, 0
    for start in start_tag(mark_class).finditer(text):
        if start.start() < at:
            if faults is not None:
                faults.append("a mark inside a mark")
            continue
        prefix = start.group(1)
        end = re.compile(r"</" + re.escape(prefix) + r"b\s*>").search(text, start.end())
        if end is None:
            if faults is not None:
                faults.append("a mark without its end tag")
            continue
        content = text[start.end():end.start()]
        if "<" in content and faults is not None:
            faults.append(f"a mark holds markup: {common.show(content)}")
        out.append(text[at:start.start()])
        out.append(content)
        at = end.end()
        count += 1
    out.append(text[at:])
    return bom + "".join(out).encode(codec), count


# --- The character stream of a document's body ---------------------------------

def local(tag):
    return tag.rpartition("}")[2] if isinstance(tag, str) else None


def is_mark(element, mark_class=MARK_CLASS):
    return isinstance(element.tag, str) and local(element.tag) == "b" and element.get("class") == mark_class


class Stream:
    """The body's characters in order, tags left out: per character whether
    a mark holds it, what separates it from the one before, and whether it is
    in plain running text."""

    def __init__(self):
        self.chars, self.marked, self.gap, self.plain = [], [], [], []
        self.pending = NONE

    def boundary(self, kind):
        self.pending = max(self.pending, kind)

    def text(self, text, marked, plain):
        for ch in text:
            if ch == SOFT_HYPHEN:
                self.boundary(INLINE_GAP)
                continue
            self.chars.append(ch)
            self.marked.append(marked)
            self.gap.append(self.pending)
            self.plain.append(plain)
            self.pending = NONE


def read_stream(body, mark_class=MARK_CLASS):
    stream = Stream()

    def walk(node, marked, plain):
        if isinstance(node, etree._Entity):
            name = node.text[1:-1] if node.text else ""
            code = html.entities.name2codepoint.get(name)
            if code is None:
                stream.boundary(OTHER_GAP)
            else:
                stream.text(chr(code), marked, plain)
            return
        if not isinstance(node.tag, str):  # comments and processing instructions
            stream.boundary(OTHER_GAP)
            return
        name = local(node.tag)
        xhtml = node.tag.startswith("{" + XHTML + "}")
        if xhtml and name in LEFT_ALONE:
            stream.boundary(OTHER_GAP)
            return
        ours = is_mark(node, mark_class)
        kind = INLINE_GAP if ours or (name in INLINE and xhtml) else OTHER_GAP
        inner_plain = plain and (ours or (name in PLAIN and xhtml))
        stream.boundary(kind)
        # Text of other vocabularies (MathML, SVG, …) is no text of the book's.
        if xhtml:
            stream.text(node.text or "", marked or ours, inner_plain)
        for child in node:
            walk(child, marked or ours, inner_plain)
            if xhtml:
                stream.text(child.tail or "", marked or ours, inner_plain)
            else:
                stream.boundary(OTHER_GAP)
        stream.boundary(kind)

    walk(body, False, True)
    return stream


def continues_word(stream, k, widest):
    """Whether character k may be inside a word begun before it: behind it,
    past marks and gaps no wider than `widest`, lies a letter."""
    chars, gap = stream.chars, stream.gap
    while k > 0 and gap[k] <= widest:
        k -= 1
        if common.is_letter(chars[k]):
            return True
        if not common.is_letter_or_mark(chars[k]):
            return False
    return False


def word_ends(stream, last):
    """Where a word whose run ends at `last` may end: at least the letters
    that follow in the same text, at most up to the next character that is not
    a letter or a mark."""
    chars, gap = stream.chars, stream.gap
    k = last
    while k + 1 < len(chars) and gap[k + 1] == NONE and common.is_letter_or_mark(chars[k + 1]):
        k += 1
    ends = [k]
    while k + 1 < len(chars) and common.is_letter_or_mark(chars[k + 1]):
        k += 1
        if k + 1 >= len(chars) or gap[k + 1] != NONE or not common.is_letter_or_mark(chars[k + 1]):
            ends.append(k)
    return ends


def is_prefix_of_word(stream, first, last, marked_text, percent, min_length, ends_here=False):
    for end in [last] if ends_here else word_ends(stream, last):
        word = "".join(stream.chars[first:end + 1])
        if common.word_prefix(word, percent, min_length) == marked_text:
            return True
    return False


def check_stream(stream, name, findings, percent=common.PERCENT, min_length=common.MIN_LENGTH):
    """The runs of marks of one document; returns the fewest and the most
    emphasised words they can be."""
    chars, marked, gap = stream.chars, stream.marked, stream.gap
    runs = []  # [first, last]
    for k, is_marked in enumerate(marked):
        if not is_marked:
            continue
        if runs and runs[-1][1] == k - 1 and gap[k] <= INLINE_GAP:
            runs[-1][1] = k
        else:
            runs.append([k, k])

    # Chains: runs that only non-inline tags separate, which may be one word.
    chains, chain = [], []
    for run in runs:
        if chain and chain[-1][1] == run[0] - 1:
            chain.append(run)
        else:
            if chain:
                chains.append(chain)
            chain = [run]
    if chain:
        chains.append(chain)

    fewest = most = 0
    for chain in chains:
        first = chain[0][0]
        context = "".join(chars[max(0, first - 20):chain[-1][1] + 20])
        if continues_word(stream, first, INLINE_GAP):
            findings.add(f"{name}: a mark begins inside a word: {common.show(context)}")
            continue
        if not common.is_letter(chars[first]):
            findings.add(f"{name}: a mark begins with {chars[first]!r}, not a letter: {common.show(context)}")
            continue
        # Every way to cut the chain into words, each run group the prefix of
        # the word it begins: possible[i] = word counts for the first i runs.
        possible = [set() for _ in range(len(chain) + 1)]
        possible[0].add(0)
        for i in range(len(chain)):
            if not possible[i]:
                continue
            for j in range(i, len(chain)):
                start, stop = chain[i][0], chain[j][1]
                text = "".join(chars[start:stop + 1])
                # A word that ends where the next run of the chain begins
                # ends right there.
                if is_prefix_of_word(stream, start, stop, text, percent, min_length, j + 1 < len(chain)):
                    possible[j + 1].update(n + 1 for n in possible[i])
        if not possible[-1]:
            marked_text = "|".join("".join(chars[a:b + 1]) for a, b in chain)
            findings.add(f"{name}: mark {marked_text!r} is not the emphasised prefix of its word: "
                         f"{common.show(context)}")
            fewest += len(chain)
            most += len(chain)
            continue
        fewest += min(possible[-1])
        most += max(possible[-1])

    # Words in plain running text that begin after a separator must have a mark.
    missed = 0
    for k, ch in enumerate(chars):
        if marked[k] or not stream.plain[k] or not common.is_letter(ch):
            continue
        if min_length > 1 or continues_word(stream, k, OTHER_GAP):
            continue
        missed += 1
        if missed <= 3:
            findings.add(f"{name}: a word without emphasis: {common.show(''.join(chars[max(0, k - 20):k + 20]))}")
    if missed > 3:
        findings.add(f"{name}: {missed} words without emphasis in all")
    return fewest, most


def check_marks(tree, name, findings, mark_class=MARK_CLASS):
    """Each of our elements: XHTML's b, only our class, only letters and marks
    as character data, in the body's XHTML text outside what is left alone.
    Faults are told once per kind, with the first example and their number."""
    count = 0
    faults = {}

    def fault(kind, example):
        faults.setdefault(kind, [0, example])[0] += 1

    for element in tree.iter():
        if not is_mark(element, mark_class):
            continue
        count += 1
        text = element.text or ""
        shown = common.show(etree.tostring(element, encoding="unicode", with_tail=False))
        if element.tag != f"{{{XHTML}}}b":
            fault("a mark outside the XHTML namespace", element.tag)
        if dict(element.attrib) != {"class": mark_class}:
            fault("a mark with other attributes", shown)
        if len(element):
            fault("a mark holds markup", shown)
        elif not text or not all(common.is_letter_or_mark(ch) for ch in text):
            fault("a mark holds more than letters and marks", shown)
        ancestors = list(element.iterancestors())
        if not any(local(a.tag) == "body" for a in ancestors):
            fault("a mark outside the body", shown)
        holder = next((a for a in ancestors if not is_mark(a, mark_class)), None)
        if holder is not None and not holder.tag.startswith("{" + XHTML + "}"):
            fault("a mark in text of another vocabulary", holder.tag)
        left_alone = next((local(a.tag) for a in ancestors
                           if a.tag.startswith("{" + XHTML + "}") and local(a.tag) in LEFT_ALONE), None)
        if left_alone:
            fault(f"a mark inside <{left_alone}>, whose text is left alone", shown)
    for kind, (times, example) in faults.items():
        findings.add(f"{name}: {kind} ({times}×), e.g. {example}")
    return count


def check_document(name, source, result, findings, percent=common.PERCENT, min_length=common.MIN_LENGTH,
                   mark_class=MARK_CLASS):
    """One content document; returns (fewest, most) emphasised words."""
    faults = []
    restored, stripped = strip_marks(result, faults, mark_class)
    for fault in faults[:3]:
        findings.add(f"{name}: {fault}")
    # The source as it is: elements of the author's, whatever their class, stay.
    original = source
    if restored != original:
        at = next((i for i, (a, b) in enumerate(zip(restored, original)) if a != b), min(len(restored), len(original)))
        findings.add(f"{name}: without our marks the result is not the source (first difference at byte {at}: "
                     f"{restored[max(0, at - 30):at + 30]!r} / {original[max(0, at - 30):at + 30]!r})")
        return 0, 0
    if encoding_of(result) != encoding_of(source):
        findings.add(f"{name}: encoding changed")
    if stripped == 0:
        return 0, 0
    try:
        tree = etree.fromstring(result, PARSER)
    except etree.XMLSyntaxError as error:
        findings.add(f"{name}: result does not parse: {error}")
        return 0, 0
    if check_marks(tree, name, findings, mark_class) != stripped:
        findings.add(f"{name}: {stripped} start tags of ours in the text, a different number of elements")
    body = next((e for e in tree.iter(f"{{{XHTML}}}body")), None)
    if body is None:
        findings.add(f"{name}: marks in a document without an XHTML body")
        return 0, 0
    return check_stream(read_stream(body, mark_class), name, findings, percent, min_length)


# --- Books ---------------------------------------------------------------------

def spine_of(entries):
    """The names of the content documents in the spine, from the container and
    the package document."""
    by_name = {e.name: e for e in entries}
    container = by_name.get("META-INF/container.xml")
    if container is None:
        return None
    root = etree.fromstring(container.data(), PARSER)
    rootfile = next((e for e in root.iter() if local(e.tag) == "rootfile" and e.get("full-path")), None)
    if rootfile is None:
        return None
    opf_name = rootfile.get("full-path")
    opf = by_name.get(opf_name)
    if opf is None:
        return None
    package = etree.fromstring(opf.data(), PARSER)
    hrefs = {e.get("id"): e.get("href") for e in package.iter() if local(e.tag) == "item"}
    folder = posixpath.dirname(opf_name)
    names = []
    for itemref in (e for e in package.iter() if local(e.tag) == "itemref"):
        href = hrefs.get(itemref.get("idref"))
        if not href:
            continue
        path = urllib.parse.unquote(href.split("#")[0])
        names.append(posixpath.normpath(posixpath.join(folder, path)) if folder else posixpath.normpath(path))
    return names


CLASS_SERIES = re.compile(r"vorlin(?:-([2-9]|[1-9][0-9]+))?\Z")


def series(n):
    """The n-th class of the series: vorlin, vorlin-2, vorlin-3, …"""
    return MARK_CLASS if n == 1 else f"{MARK_CLASS}-{n}"


def read_record(entry, findings):
    """(class, the <mimetype> element or None) of our record; None when it
    is not a record as the rule states it."""
    if entry.method != 0 or entry.local_method != 0:
        findings.add("our record is compressed")
    try:
        root = etree.fromstring(entry.data(), PARSER)
    except (etree.XMLSyntaxError, common.ZipFault) as error:
        findings.add(f"our record is unreadable: {error}")
        return None
    mark_class = root.get("marks") or ""
    if root.tag != "vorlin-reader" or root.get("version") != "1" or not CLASS_SERIES.match(mark_class):
        findings.add(f"our record names no class of ours: {common.show(entry.data().decode('utf-8', 'replace'))}")
        return None
    children = [child for child in root if isinstance(child.tag, str)]
    kept = [child for child in children if child.tag == "mimetype"]
    entries = [child for child in children if child.tag == "entry"]
    if len(kept) > 1 or len(kept) + len(entries) != len(children):
        findings.add("our record holds more than one <mimetype>, or another element")
        return None
    names = []
    for entry_element in entries:
        try:
            central = base64.b64decode((entry_element.get("kept") or "").split(" ")[0], validate=True)
        except ValueError:
            central = b""
        if len(central) < 46 or central[:4] != b"PK\x01\x02":
            findings.add("our record keeps an entry that is no central record")
            return None
        names.append(central[46:46 + struct.unpack_from("<H", central, 28)[0]])
    if len(set(names)) != len(names):
        findings.add("our record keeps one entry twice")
    return mark_class, (kept[0] if kept else None)


def check_class(mark_class, texts, findings):
    """Our class is the first of the series that no source document holds."""
    n = 1
    while True:
        candidate = series(n)
        held = any(candidate in text for text in texts)
        if candidate == mark_class:
            if held:
                findings.add(f"our class {mark_class!r} occurs in the source, where the author's may be")
            return
        if not held:
            findings.add(f"our class is {mark_class!r}, yet {candidate!r} occurs nowhere in the source")
            return
        n += 1


def sound_mimetype(entries):
    """Whether the first entry is the mimetype entry as the format wants it."""
    if not entries or entries[0].name != "mimetype":
        return False
    first = entries[0]
    local_extra = first.data_offset - first.local_offset - 30 - len(first.raw_name)
    return (first.method == 0 and first.local_method == 0 and not first.extra and local_extra == 0
            and first.data() == MIMETYPE)


def check_kept_mimetype(src_entries, kept, findings):
    """The record keeps the source's mimetype entry exactly when ours
    replaced it: its place, its central record and its local bytes."""
    if sound_mimetype(src_entries):
        if kept is not None:
            findings.add("our record keeps a mimetype entry the source had as the format wants it")
        return
    if kept is None:
        findings.add("our record does not keep the source's mimetype entry, which ours replaced")
        return
    where = [i for i, e in enumerate(src_entries) if e.name == "mimetype"]
    if not where:
        if kept.attrib:
            findings.add("our record keeps a mimetype entry the source did not have")
        return
    index = where[0]
    entry = src_entries[index]
    try:
        central = base64.b64decode(kept.get("central", ""), validate=True)
        local_bytes = base64.b64decode(kept.get("local", ""), validate=True)
    except ValueError:
        findings.add("our record's mimetype entry is no base64")
        return
    if kept.get("place") != str(index):
        findings.add(f"our record puts the mimetype entry at {kept.get('place')}, the source had it at {index}")
    fields = struct.unpack_from("<IHHHHHHIIIHHH", central) if len(central) >= 34 else None
    if (fields is None or fields[0] != 0x02014B50 or central[46:46 + fields[10]] != entry.raw_name
            or (fields[4], fields[5], fields[6], fields[7]) != (entry.method, entry.dos_time, entry.dos_date, entry.crc)):
        findings.add("our record's central record is not the source's mimetype entry's")
    original = bytes(entry._archive[entry.local_offset:entry.data_offset + entry.csize])
    if not local_bytes.startswith(original):
        findings.add("our record's local bytes are not the source's mimetype entry's")


def check_book(source, result, findings, percent=common.PERCENT, min_length=common.MIN_LENGTH):
    """Compares two books given as bytes; returns (fewest, most) emphasised
    words."""
    try:
        src_entries = common.read_zip(source)
    except common.ZipFault as error:
        findings.add(f"source is not readable: {error}")
        return 0, 0
    try:
        res_entries = common.read_zip(result)
    except common.ZipFault as error:
        findings.add(f"result is not a readable ZIP archive: {error}")
        return 0, 0
    if not res_entries or res_entries[0].name != "mimetype":
        findings.add("the mimetype entry is not first")
    else:
        first = res_entries[0]
        if first.method != 0 or first.local_method != 0:
            findings.add("the mimetype entry is compressed")
        if first.data() != MIMETYPE:
            findings.add(f"the mimetype entry holds {first.data()!r}")
    if not res_entries or res_entries[-1].name != RECORD:
        findings.add(f"our record {RECORD} is not the last entry")
        return 0, 0
    record = read_record(res_entries[-1], findings)
    if record is None:
        return 0, 0
    mark_class, kept = record
    check_kept_mimetype(src_entries, kept, findings)
    src_rest = [e for e in src_entries if e.name != "mimetype"]
    res_rest = [e for e in res_entries[:-1] if e.name != "mimetype"]
    if [e.raw_name for e in src_rest] != [e.raw_name for e in res_rest]:
        findings.add("entries differ in names or order: " + ", ".join(e.name for e in res_rest[:8]))
        return 0, 0
    if sum(1 for e in res_entries if e.name == "mimetype") != 1:
        findings.add("more than one mimetype entry")
    try:
        spine = set(spine_of(src_entries) or [])
    except (etree.XMLSyntaxError, common.ZipFault) as error:
        findings.add(f"the source's package document is unreadable: {error}")
        spine = set()
    texts = []
    fewest = most = 0
    for src, res in zip(src_rest, res_rest):
        src_data, res_data = src.data(), res.data()
        if src.name in spine:
            codec, bom = encoding_of(src_data)
            texts.append(src_data[len(bom):].decode(codec, "replace"))
            low, high = check_document(src.name, src_data, res_data, findings, percent, min_length, mark_class)
            fewest += low
            most += high
        elif res_data != src_data:
            findings.add(f"{src.name}: not a content document of the spine, yet its bytes changed")
    check_class(mark_class, texts, findings)
    return fewest, most


def undo(exe, result):
    """Runs `exe --quitar-enfasis` on the result's bytes; the restored book's
    bytes, or None and the program's error output."""
    with tempfile.TemporaryDirectory(prefix="vorlin-oracle-") as folder:
        book, target = os.path.join(folder, "libro.epub"), os.path.join(folder, "original.epub")
        with open(book, "wb") as f:
            f.write(result)
        done = subprocess.run([exe, "--quitar-enfasis", book, "-o", target], capture_output=True, timeout=300,
                              preexec_fn=common._cap_address_space)
        if done.returncode != 0 or not os.path.exists(target):
            return None, done.stderr.decode("utf-8", "replace")
        with open(target, "rb") as f:
            return f.read(), ""


def check_file(exe, path):
    findings, notes = common.Findings(), []
    with open(path, "rb") as f:
        source = f.read()
    done = common.convert(exe, path, ".epub")
    if done.returncode != 0 or done.report is None:
        findings.add(f"conversion failed (exit {done.returncode}): {done.stderr.strip()[:300]}")
        return findings, notes, None
    for warning in done.report.get("warnings", []):
        notes.append(f"warning: {warning}")
    words = done.report.get("words")
    if done.output is None:
        # Nothing to emphasise: nothing written.
        if words != 0:
            findings.add(f"no book written, yet {words} words reported")
        notes.append(f"no result written (state {done.report.get('state')})")
        return findings, notes, (words, 0, 0)
    fewest, most = check_book(source, done.output, findings)
    check_words(words, fewest, most, findings)
    restored, error = undo(exe, done.output)
    if restored is None:
        findings.add(f"undo failed: {error.strip()[:300]}")
    else:
        common.check_restored(source, restored, findings)
    return findings, notes, (words, fewest, most)


def check_words(words, fewest, most, findings):
    """The program's word count against the words our marks can be."""
    if not isinstance(words, int) or not fewest <= words <= most:
        findings.add(f"words: program says {words}, the marks make {fewest}"
                     + (f" to {most}" if most != fewest else ""))


def main(argv=None):
    return common.run_checker(__doc__, "epub", ".epub", "books", check_file,
                              lambda f: f" words={f[0]} marks={f[1]}" + (f"-{f[2]}" if f[2] != f[1] else ""), argv)


if __name__ == "__main__":
    sys.exit(main())
