#!/usr/bin/env python3
"""The checkers checked: tiny Word packages and books written here, right
ones that must pass and spoiled ones whose fault must be found. Needs neither
the program nor the corpus."""

import base64
import os
import sys
import unittest

# No compiled files left beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docx  # noqa: E402
import check_epub  # noqa: E402
import common  # noqa: E402

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006"
BOLD = "<w:rPr><w:b/><w:bCs/></w:rPr>"


def run(text, props=""):
    return f'<w:r>{props}<w:t xml:space="preserve">{text}</w:t></w:r>'


def document(*paragraphs):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<w:document xmlns:w="{W_NS}" xmlns:mc="{MC_NS}"><w:body>'
            + "".join(paragraphs) + "<w:sectPr/></w:body></w:document>").encode()


def paragraph(*runs):
    return "<w:p>" + "".join(runs) + "</w:p>"


FIELD = paragraph('<w:r><w:fldChar w:fldCharType="begin"/></w:r>',
                  '<w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>',
                  '<w:r><w:fldChar w:fldCharType="separate"/></w:r>', run("Página"),
                  '<w:r><w:fldChar w:fldCharType="end"/></w:r>')
PLAIN = paragraph(run("La información"))
PLAIN_DONE = paragraph(run("L", BOLD), run("a "), run("infor", BOLD), run("mación"))


def text_box(*paragraphs):
    return ("<w:r><w:drawing><wp:inline xmlns:wp='urn:wp'><w:txbxContent>" + "".join(paragraphs)
            + "</w:txbxContent></wp:inline></w:drawing></w:r>")


def package(document_xml, styles=b"<styles/>", stamp=None):
    members = [("[Content_Types].xml", b"<Types/>"), ("_rels/.rels", b"<Relationships/>"),
               ("word/document.xml", document_xml), ("word/styles.xml", styles)]
    if stamp is not None:
        members[3] = ("word/styles.xml", styles, 8, stamp)
    return common.write_zip(members)


def word_findings(source_xml, result_xml, report=None, **kwargs):
    findings = common.Findings()
    totals = check_docx.check_package(package(source_xml), package(result_xml, **kwargs), findings)
    if report is not None:
        check_docx.check_report(report, totals, findings, [])
    return findings, totals


def warning(n):
    return f"Se conservaron sin convertir {n} párrafos con campos, revisiones o controles."


class Rule(unittest.TestCase):
    def prefixes(self, text):
        return [text[a:b] for a, b in common.intervals(text)]

    def test_examples_of_the_rule(self):
        self.assertEqual(self.prefixes("La información también cruza fronteras."),
                         ["L", "infor", "tam", "cr", "fron"])
        self.assertEqual(self.prefixes("l\u2019homme"), ["l", "ho"])
        self.assertEqual(self.prefixes("abc123def"), ["ab", "de"])
        self.assertEqual(self.prefixes("42"), [])

    def test_length_is_counted_in_clusters_of_the_word(self):
        # a + e + combining acute + b + c: four clusters, two emphasised.
        self.assertEqual(self.prefixes("ae\u0301bc"), ["ae\u0301"])
        # Soft hyphen and joiners separate words.
        self.assertEqual(self.prefixes("ab\u00adcd"), ["a", "c"])

    def test_minimum_length_and_percent(self):
        self.assertEqual(common.intervals("ab abcd", 50, 3), [(3, 5)])
        self.assertEqual(common.emphasis_count(10, 70), 7)


class RawZip(unittest.TestCase):
    def test_reads_what_was_written(self):
        data = common.write_zip([("a.txt", b"hola" * 100, 8), ("b/c.bin", bytes(range(256)), 0)])
        entries = common.read_zip(data)
        self.assertEqual([e.name for e in entries], ["a.txt", "b/c.bin"])
        self.assertEqual([e.method for e in entries], [8, 0])
        self.assertEqual(entries[0].data(), b"hola" * 100)
        self.assertEqual(entries[1].data(), bytes(range(256)))

    def test_a_damaged_entry_is_found(self):
        data = bytearray(common.write_zip([("b.bin", b"abcdef", 0)]))
        data[data.index(b"abcdef")] = ord("X")
        with self.assertRaises(common.ZipFault):
            common.read_zip(bytes(data))[0].data()

    def test_element_spans_are_the_bytes_of_each_element(self):
        text = (b'<?xml version="1.0"?><r xmlns:a="urn:x"><!-- <a:p> --><a:p k="1>2">x<a:q/></a:p>'
                b'<p xmlns="urn:x"/></r>')
        spans = check_docx.element_spans(text)
        self.assertEqual([(s[2], s[3]) for s in spans], [(None, "r"), ("urn:x", "p"), ("urn:x", "q"),
                                                         ("urn:x", "p")])
        self.assertEqual(text[spans[1][0]:spans[1][1]], b'<a:p k="1>2">x<a:q/></a:p>')


class Word(unittest.TestCase):
    def test_a_right_result_passes(self):
        findings, totals = word_findings(document(PLAIN, FIELD), document(PLAIN_DONE, FIELD),
                                         {"words": 2, "warnings": [warning(1)]})
        self.assertFalse(findings, findings.summary())
        self.assertEqual((totals.words, totals.skipped), (2, 1))

    def test_a_prefix_too_short_is_found(self):
        wrong = paragraph(run("L", BOLD), run("a "), run("info", BOLD), run("rmación"))
        findings, _ = word_findings(document(PLAIN), document(wrong))
        self.assertIn("should be bold", findings.summary())

    def test_bold_beyond_the_prefix_is_found(self):
        wrong = paragraph(run("La", BOLD), run(" "), run("infor", BOLD), run("mación"))
        findings, _ = word_findings(document(PLAIN), document(wrong))
        self.assertIn("'a' at 1 bold", findings.summary())

    def test_other_run_properties_must_stay(self):
        source = paragraph(run("La información", "<w:rPr><w:i/></w:rPr>"))
        italic_bold = "<w:rPr><w:b/><w:bCs/><w:i/></w:rPr>"
        right = paragraph(run("L", italic_bold), run("a ", "<w:rPr><w:i/></w:rPr>"), run("infor", italic_bold),
                          run("mación", "<w:rPr><w:i/></w:rPr>"))
        self.assertFalse(word_findings(document(source), document(right))[0])
        findings, _ = word_findings(document(source), document(PLAIN_DONE))
        self.assertIn("run properties besides bold changed", findings.summary())

    def test_changed_text_is_found(self):
        wrong = paragraph(run("L", BOLD), run("a "), run("infor", BOLD), run("macion"))
        findings, _ = word_findings(document(PLAIN), document(wrong))
        self.assertIn("text 'La informacion'", findings.summary())

    def test_a_field_paragraph_emphasised_is_found(self):
        emphasised = FIELD.replace(run("Página"), run("Pá", BOLD) + run("gina"))
        findings, _ = word_findings(document(FIELD), document(emphasised))
        self.assertIn("must be left untouched", findings.summary())

    def test_a_paragraph_inside_a_field_is_untouched(self):
        # The field begins in one paragraph and ends in the next: both stay.
        begin = paragraph('<w:r><w:fldChar w:fldCharType="begin"/></w:r>', run("Uno"))
        middle = paragraph(run("Dos"))
        end = paragraph(run("Tres"), '<w:r><w:fldChar w:fldCharType="end"/></w:r>')
        after = paragraph(run("Cuatro"))
        source = document(begin, middle, end, after)
        findings, totals = word_findings(source, source)
        self.assertEqual(totals.skipped, 3)
        # The paragraph after the field must have been emphasised.
        self.assertIn("should be bold", findings.summary())
        right = document(begin, middle, end, paragraph(run("Cua", BOLD), run("tro")))
        self.assertFalse(word_findings(source, right)[0])

    def test_a_text_box_with_a_field_keeps_its_whole_paragraph(self):
        holder = paragraph(run("Texto "), text_box(FIELD, paragraph(run("Caja"))))
        partly = paragraph(run("Te", BOLD), run("xto "), text_box(FIELD, paragraph(run("Caja"))))
        findings, totals = word_findings(document(holder), document(partly))
        self.assertEqual(totals.skipped, 3)
        self.assertIn("must be left untouched", findings.summary())
        self.assertFalse(word_findings(document(holder), document(holder))[0])

    def test_a_text_box_is_counted_once(self):
        box = ("<w:r><mc:AlternateContent><mc:Choice Requires='wps'>" + text_box(paragraph(run("Hola")))
               + "</mc:Choice><mc:Fallback>" + text_box(paragraph(run("Hola"))) + "</mc:Fallback>"
               "</mc:AlternateContent></w:r>")
        done = box.replace(run("Hola"), run("Ho", BOLD) + run("la"))
        source, result = document(paragraph(box)), document(paragraph(done))
        findings, totals = word_findings(source, result, {"words": 1, "warnings": []})
        self.assertFalse(findings, findings.summary())
        self.assertEqual(totals.words, 1)
        findings, _ = word_findings(source, result, {"words": 2, "warnings": []})
        self.assertIn("words: program says 2, the rule gives 1", findings.summary())

    def test_the_reported_figures_are_compared(self):
        source, result = document(PLAIN, FIELD), document(PLAIN_DONE, FIELD)
        findings, _ = word_findings(source, result, {"words": 3, "warnings": [warning(1)]})
        self.assertIn("words: program says 3", findings.summary())
        findings, _ = word_findings(source, result, {"words": 2, "warnings": [warning(2)]})
        self.assertIn("program warns of [2], the rule gives 1", findings.summary())
        findings, _ = word_findings(source, result, {"words": 2, "warnings": []})
        self.assertIn("program warns of none", findings.summary())
        findings, _ = word_findings(document(PLAIN), document(PLAIN_DONE), {"words": 2, "warnings": [warning(1)]})
        self.assertIn("the rule gives none", findings.summary())

    def test_other_entries_keep_bytes_and_records(self):
        source, result = document(PLAIN), document(PLAIN_DONE)
        findings, _ = word_findings(source, result, styles=b"<styles />")
        self.assertIn("word/styles.xml: not a story part", findings.summary())
        findings, _ = word_findings(source, result, stamp=0)
        self.assertIn("modification time changed", findings.summary())

    def test_bytes_between_paragraphs_must_stay(self):
        findings, _ = word_findings(document(PLAIN), document(PLAIN_DONE).replace(b"<w:sectPr/>", b"<w:sectPr />"))
        self.assertIn("bytes after the last paragraph changed", findings.summary())


XHTML_DOC = ('<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head>'
             '<title>Título</title></head><body>{}</body></html>')
M = '<b class="vorlin">{}</b>'


RECORD = b'<?xml version="1.0" encoding="UTF-8"?>\n<vorlin-reader version="1" marks="{}">{}</vorlin-reader>\n'


def record(mark_class="vorlin", kept=""):
    return RECORD.replace(b"{}", mark_class.encode(), 1).replace(b"{}", kept.encode(), 1)


def book(chapter, mimetype_first=True, css=b"p {}", ours=None):
    """A small book; `ours`, where given, is our record, added last, stored."""
    container = (b'<?xml version="1.0"?><container version="1.0" '
                 b'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                 b'<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                 b'</rootfiles></container>')
    opf = (b'<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><manifest>'
           b'<item id="c1" href="Text/ch%201.xhtml" media-type="application/xhtml+xml"/>'
           b'<item id="css" href="style.css" media-type="text/css"/></manifest>'
           b'<spine><itemref idref="c1"/></spine></package>')
    members = [("mimetype", b"application/epub+zip", 0), ("META-INF/container.xml", container),
               ("OEBPS/content.opf", opf), ("OEBPS/Text/ch 1.xhtml", chapter), ("OEBPS/style.css", css)]
    if not mimetype_first:
        members.append(members.pop(0))
    if ours is not None:
        members.append(("META-INF/vorlin-reader.xml", ours, 0))
    return common.write_zip(members)


def epub_findings(source_body, result_body, words=None, encode=lambda s: s.encode("utf-8"), **kwargs):
    source = book(encode(XHTML_DOC.format(source_body)))
    kwargs.setdefault("ours", record())
    result = book(encode(XHTML_DOC.format(result_body)), **kwargs)
    findings = common.Findings()
    fewest, most = check_epub.check_book(source, result, findings)
    if words is not None:
        check_epub.check_words(words, fewest, most, findings)
    return findings, (fewest, most)


class Books(unittest.TestCase):
    SOURCE = "<p>La <i>infor</i>mación también.</p>"
    RIGHT = f"<p>{M.format('L')}a <i>{M.format('infor')}</i>mación {M.format('tam')}bién.</p>"

    def test_a_right_result_passes(self):
        findings, counts = epub_findings(self.SOURCE, self.RIGHT, words=3)
        self.assertFalse(findings, findings.summary())
        self.assertEqual(counts, (3, 3))

    def test_a_prefix_split_over_inline_markup_passes(self):
        source = "<p>in<i>formación</i></p>"
        result = f"<p>{M.format('in')}<i>{M.format('for')}mación</i></p>"
        findings, counts = epub_findings(source, result, words=1)
        self.assertFalse(findings, findings.summary())
        # A soft hyphen inside the prefix does not part the word either.
        source = "<p>infor\u00admación</p>"
        result = f"<p>{M.format('infor')}\u00admación</p>"
        self.assertFalse(epub_findings(source, result, words=1)[0])
        result = f"<p>{M.format('inf')}\u00ad{M.format('or')}mación</p>"
        self.assertFalse(epub_findings(source.replace("infor\u00ad", "inf\u00ador"), result, words=1)[0])

    def test_a_mark_inside_a_word_is_found(self):
        findings, _ = epub_findings("<p>información</p>", f"<p>in{M.format('for')}mación</p>")
        self.assertIn("a mark begins inside a word", findings.summary())
        findings, _ = epub_findings("<p>La <i>infor</i>mación</p>",
                                    f"<p>{M.format('L')}a <i>infor</i>{M.format('mac')}ión</p>")
        self.assertIn("a mark begins inside a word", findings.summary())

    def test_a_wrong_prefix_is_found(self):
        findings, _ = epub_findings(self.SOURCE, self.RIGHT.replace(M.format("tam"), M.format("ta") + "m"))
        self.assertIn("mark 'ta' is not the emphasised prefix", findings.summary())
        findings, _ = epub_findings(self.SOURCE, self.RIGHT.replace(M.format("infor"), M.format("info") + "r"))
        self.assertIn("mark 'info' is not the emphasised prefix", findings.summary())

    def test_a_word_left_out_is_found(self):
        findings, _ = epub_findings(self.SOURCE, self.RIGHT.replace(M.format("tam"), "tam"))
        self.assertIn("a word without emphasis", findings.summary())

    def test_a_mark_with_markup_or_other_text_is_found(self):
        findings, _ = epub_findings("<p>información</p>", f"<p>{M.format('in<i>f</i>or')}mación</p>")
        self.assertIn("a mark holds markup", findings.summary())
        findings, _ = epub_findings("<p>42 niños</p>", f"<p>{M.format('42')} {M.format('ni')}ños</p>")
        self.assertIn("a mark holds more than letters and marks", findings.summary())

    def test_ruby_annotations_and_foreign_text(self):
        # The annotation is no part of the word; the prefix may span it.
        source = "<p><ruby>山路<rt>やまみち</rt></ruby>を登りながら、</p>"
        result = f"<p><ruby>{M.format('山路')}<rt>やまみち</rt></ruby>{M.format('を登')}りながら、</p>"
        findings, counts = epub_findings(source, result, words=1)
        self.assertFalse(findings, findings.summary())
        result = f"<p><ruby>{M.format('山')}路<rt>{M.format('や')}まみち</rt></ruby>{M.format('を登')}りながら、</p>"
        findings, _ = epub_findings(source, result)
        self.assertIn("a mark inside <rt>", findings.summary())
        source = ('<p>x <math xmlns="http://www.w3.org/1998/Math/MathML"><mi>sin</mi></math></p>'
                  "<script>var hola;</script>")
        result = ('<p>x <math xmlns="http://www.w3.org/1998/Math/MathML"><mi><b class="vorlin">si</b>n</mi></math>'
                  f"</p><script>var {M.format('ho')}la;</script>")
        findings, _ = epub_findings(source, result)
        self.assertIn("a mark outside the XHTML namespace", findings.summary())
        self.assertIn("a mark in text of another vocabulary", findings.summary())
        self.assertIn("a mark inside <script>", findings.summary())

    def test_text_read_without_emphasis_holds_no_mark(self):
        for element in ("pre", "kbd", "samp", "time", "textarea"):
            source = f"<p>uno <{element}>dos</{element}></p>"
            result = f"<p>{M.format('u')}no <{element}>{M.format('d')}os</{element}></p>"
            findings, _ = epub_findings(source, result)
            self.assertIn(f"a mark inside <{element}>", findings.summary(), element)

    def test_a_lone_combining_mark_does_not_begin_a_word(self):
        source = "<p>(ِATCG) y</p>"
        result = f"<p>(ِ{M.format('AT')}CG) {M.format('y')}</p>"
        findings, counts = epub_findings(source, result, words=2)
        self.assertFalse(findings, findings.summary())
        findings, _ = epub_findings(source, f"<p>(ِATCG) {M.format('y')}</p>")
        self.assertIn("a word without emphasis", findings.summary())

    def test_any_other_change_is_found(self):
        findings, _ = epub_findings(self.SOURCE, self.RIGHT.replace("bién.", "bién!"))
        self.assertIn("without our marks the result is not the source", findings.summary())
        findings, _ = epub_findings(self.SOURCE, self.RIGHT, css=b"p { }")
        self.assertIn("OEBPS/style.css: not a content document", findings.summary())
        findings, _ = epub_findings(self.SOURCE, self.RIGHT, mimetype_first=False)
        self.assertIn("the mimetype entry is not first", findings.summary())

    def test_the_word_count_must_fit_the_marks(self):
        findings, _ = epub_findings(self.SOURCE, self.RIGHT, words=4)
        self.assertIn("words: program says 4, the marks make 3", findings.summary())
        # Two one-letter words in consecutive paragraphs are two words: "yo"
        # would have emphasised "y" alone.
        source = "<p>y</p><p>o</p>"
        findings, counts = epub_findings(source, f"<p>{M.format('y')}</p><p>{M.format('o')}</p>", words=2)
        self.assertFalse(findings, findings.summary())
        self.assertEqual(counts, (2, 2))
        # Across an element that may or may not part words: "a" and "bc", or "abc".
        source = "<p>a<sup>bc</sup></p>"
        findings, counts = epub_findings(source, f"<p>{M.format('a')}<sup>{M.format('b')}c</sup></p>", words=1)
        self.assertFalse(findings, findings.summary())
        self.assertEqual(counts, (1, 2))

    def test_utf16_and_prefixed_documents(self):
        def utf16(text):
            return b"\xff\xfe" + text.replace('encoding="UTF-8"', 'encoding="UTF-16"').encode("utf-16-le")
        findings, _ = epub_findings(self.SOURCE, self.RIGHT, words=3, encode=utf16)
        self.assertFalse(findings, findings.summary())
        source = book(utf16(XHTML_DOC.format(self.SOURCE)))
        result = book(XHTML_DOC.format(self.RIGHT).encode("utf-8"), ours=record())
        findings = common.Findings()
        check_epub.check_book(source, result, findings)
        self.assertTrue(findings)

        prefixed = ('<?xml version="1.0"?><h:html xmlns:h="http://www.w3.org/1999/xhtml"><h:body>'
                    '<h:p>Hola</h:p></h:body></h:html>')
        done = prefixed.replace("Hola", '<h:b class="vorlin">Ho</h:b>la')
        findings = common.Findings()
        counts = check_epub.check_book(book(prefixed.encode()), book(done.encode(), ours=record()), findings)
        self.assertFalse(findings, findings.summary())
        self.assertEqual(counts, (1, 1))


class OurRecord(unittest.TestCase):
    """The class of our marks and the source's mimetype entry, as the book's
    record keeps them."""

    AUTHORS = '<p>Hola <b class="vorlin">autor</b></p>'
    RIGHT = (f'<p><b class="vorlin-2">Ho</b>la <b class="vorlin"><b class="vorlin-2">au</b>tor</b></p>')

    def findings(self, source, result):
        found = common.Findings()
        check_epub.check_book(source, result, found)
        return found

    def test_the_authors_own_class_is_kept_and_ours_is_another(self):
        source = book(XHTML_DOC.format(self.AUTHORS).encode())
        result = book(XHTML_DOC.format(self.RIGHT).encode(), ours=record("vorlin-2"))
        found = self.findings(source, result)
        self.assertFalse(found, found.summary())

    def test_a_class_the_source_holds_is_found(self):
        source = book(XHTML_DOC.format(self.AUTHORS).encode())
        right = self.RIGHT.replace("vorlin-2", "vorlin")
        found = self.findings(source, book(XHTML_DOC.format(right).encode(), ours=record("vorlin")))
        self.assertIn("our class 'vorlin' occurs in the source", found.summary())
        # The author's own element taken out as ours.
        taken = '<p><b class="vorlin">Ho</b>la <b class="vorlin">au</b>tor</p>'
        found = self.findings(source, book(XHTML_DOC.format(taken).encode(), ours=record("vorlin")))
        self.assertIn("without our marks the result is not the source", found.summary())

    def test_a_class_past_the_first_free_one_is_found(self):
        source = book(XHTML_DOC.format(Books.SOURCE).encode())
        result = book(XHTML_DOC.format(Books.RIGHT.replace("vorlin", "vorlin-3")).encode(), ours=record("vorlin-3"))
        self.assertIn("yet 'vorlin' occurs nowhere", self.findings(source, result).summary())

    def test_a_missing_or_misplaced_record_is_found(self):
        source = book(XHTML_DOC.format(Books.SOURCE).encode())
        result = book(XHTML_DOC.format(Books.RIGHT).encode())
        self.assertIn("is not the last entry", self.findings(source, result).summary())
        result = book(XHTML_DOC.format(Books.RIGHT).encode(), ours=record("negrita"))
        self.assertIn("names no class of ours", self.findings(source, result).summary())

    def test_the_sources_mimetype_entry_is_kept_where_ours_replaced_it(self):
        source = book(XHTML_DOC.format(Books.SOURCE).encode(), mimetype_first=False)
        result = book(XHTML_DOC.format(Books.RIGHT).encode(), ours=record())
        self.assertIn("does not keep the source's mimetype entry", self.findings(source, result).summary())
        entries = common.read_zip(source)
        where = next(i for i, e in enumerate(entries) if e.name == "mimetype")
        entry = entries[where]
        # Its central record, found by its signature and name.
        at = source.find(b"PK\x01\x02")
        while source[at + 46:at + 54] != b"mimetype":
            at = source.find(b"PK\x01\x02", at + 4)
        central = source[at:at + 46 + 8]  # no extra field, no comment
        local = source[entry.local_offset:entry.data_offset + entry.csize]
        kept = (f'<mimetype place="{where}" central="{base64.b64encode(central).decode()}" '
                f'local="{base64.b64encode(local).decode()}"/>')
        found = self.findings(source, book(XHTML_DOC.format(Books.RIGHT).encode(), ours=record(kept=kept)))
        self.assertFalse(found, found.summary())
        wrong = kept.replace(f'place="{where}"', 'place="0"')
        found = self.findings(source, book(XHTML_DOC.format(Books.RIGHT).encode(), ours=record(kept=wrong)))
        self.assertIn("puts the mimetype entry at 0", found.summary())

    def test_undo_must_give_back_every_entry(self):
        source = book(XHTML_DOC.format(Books.SOURCE).encode())
        found = common.Findings()
        common.check_restored(source, source, found)
        self.assertFalse(found, found.summary())
        common.check_restored(source, book(XHTML_DOC.format(Books.SOURCE).encode(), css=b"p { }"), found)
        self.assertIn("undo: OEBPS/style.css: its bytes differ", found.summary())


if __name__ == "__main__":
    unittest.main()
