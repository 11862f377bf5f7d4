#!/usr/bin/env python3
"""Writes the seed corpora of the parser fuzz targets into seeds/<target>/:
a handful of tiny inputs each, valid or nearly so, that reach the parsers'
main paths. Run again after changing it; the files are kept in the tree.
Several targets read their first byte as a choice of options (which part,
which angle, lines or NUL-separated paths) and the rest as the input."""

import base64
import io
import pathlib
import shutil
import struct
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
SEEDS = HERE / "seeds"

OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0"
FO = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
NS = f'xmlns:office="{OFFICE}" xmlns:text="{TEXT}" xmlns:style="{STYLE}" xmlns:fo="{FO}"'
DECL = '<?xml version="1.0" encoding="UTF-8"?>\n'


def write(target, name, data):
    folder = SEEDS / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    (folder / name).write_bytes(data)


def choice(byte, text):
    return bytes([byte]) + (text.encode("utf-8") if isinstance(text, str) else text)


# OpenDocument parts: the first byte picks content (0), styles (1) or a flat
# file (2), and the options.
BODY = ('<office:body><office:text><text:h text:outline-level="1">Título del capítulo</text:h>'
        '<text:p text:style-name="P1">Palabras <text:span text:style-name="T1">con estilo</text:span> y'
        '<text:tab/>más<text:line-break/>líneas.</text:p>'
        '<text:p>Una nota<text:note text:note-class="footnote"><text:note-citation>1</text:note-citation>'
        '<text:note-body><text:p>Texto de la nota.</text:p></text:note-body></text:note> aquí.</text:p>'
        '<text:p>Hoy es <text:date>lunes</text:date> y sigue.</text:p>'
        '<text:p><text:a xlink:href="x" xmlns:xlink="http://www.w3.org/1999/xlink">Enlace</text:a>'
        '<text:bookmark text:name="b"/> <text:soft-page-break/>final</text:p>'
        '</office:text></office:body>')
CONTENT_EMPTY_STYLES = f'{DECL}<office:document-content {NS} office:version="1.3"><office:automatic-styles/>{BODY}</office:document-content>'
CONTENT_STYLES = (f'{DECL}<office:document-content {NS} office:version="1.3"><office:automatic-styles>'
                  '<style:style style:name="P1" style:family="paragraph"/></office:automatic-styles>'
                  f'{BODY}</office:document-content>')
CONTENT_NO_STYLES = f'{DECL}<office:document-content {NS} office:version="1.3">{BODY}</office:document-content>'
STYLES = (f'{DECL}<office:document-styles {NS}><office:styles/><office:automatic-styles/>'
          '<office:master-styles><style:master-page style:name="Standard"><style:header>'
          '<text:p>Cabecera de página</text:p></style:header><style:footer><text:p>Pie <text:page-number>3</text:page-number>'
          '</text:p></style:footer></style:master-page></office:master-styles></office:document-styles>')
FLAT = (f'{DECL}<office:document {NS} office:mimetype="application/vnd.oasis.opendocument.text">'
        '<office:automatic-styles/><office:master-styles><style:master-page style:name="S"><style:header>'
        f'<text:p>Cabecera</text:p></style:header></style:master-page></office:master-styles>{BODY}</office:document>')
DEFAULT_NS = (f'{DECL}<document-content xmlns="{OFFICE}" xmlns:t="{TEXT}"><body><text>'
              '<t:p>Espacio de nombres por omisión.</t:p></text></body></document-content>')

write("fuzz_odt_splice", "content-empty-styles.xml", choice(0, CONTENT_EMPTY_STYLES))
write("fuzz_odt_splice", "content-styles.xml", choice(12, CONTENT_STYLES))
write("fuzz_odt_splice", "content-no-styles.xml", choice(3, CONTENT_NO_STYLES))
write("fuzz_odt_splice", "styles.xml", choice(1, STYLES))
write("fuzz_odt_splice", "flat.xml", choice(2, FLAT))
write("fuzz_odt_splice", "default-namespace.xml", choice(0, DEFAULT_NS))


# Parts of ours, written as the splice writes them: our spans, our style,
# and the record after it.
OUR = "vorlin_negrita"


def our_style():
    return (f'<style:style style:name="{OUR}" style:family="text"><style:text-properties fo:font-weight="bold" '
            'style:font-weight-asian="bold" style:font-weight-complex="bold"/></style:style>')


def record(content, styles):
    return (f'<!-- Vorlin Reader: las negritas de lectura son los text:span con el estilo {OUR}; '
            f'«Quitar énfasis» devuelve el documento original. vorlin-reader version="1" style="{OUR}" '
            f'content="{content}" styles="{styles}" -->')


def span(text):
    return f'<text:span text:style-name="{OUR}">{text}</text:span>'


OUR_BODY = (f'<office:body><office:text><text:p>{span("Pal")}abras {span("c")}on '
            f'{span("est")}ilo.</text:p></office:text></office:body>')
OURS_OPENED = (f'{DECL}<office:document-content {NS}><office:automatic-styles>'
               f'{our_style()}{record("opened", "none")}</office:automatic-styles>{OUR_BODY}</office:document-content>')
write("fuzz_odt_restore", "inside.xml", choice(0, f'{DECL}<office:document-content {NS}><office:automatic-styles>'
      f'{our_style()}{record("inside", "none")}<style:style style:name="P1" style:family="paragraph"/>'
      f'</office:automatic-styles>{OUR_BODY}</office:document-content>'))
write("fuzz_odt_restore", "opened.xml", choice(0, OURS_OPENED))
write("fuzz_odt_restore", "made.xml", choice(2, f'{DECL}<office:document {NS}><office:automatic-styles>'
      f'{our_style()}{record("made", "none")}</office:automatic-styles>{OUR_BODY}</office:document>'))
# styles.xml (1), its placement (inside) in bits 2 and 3.
write("fuzz_odt_restore", "styles-inside.xml", choice(4, f'{DECL}<office:document-styles {NS}>'
      f'<office:automatic-styles>{our_style()}</office:automatic-styles><office:master-styles>'
      f'<style:master-page style:name="S"><style:header><text:p>{span("Cab")}ecera</text:p></style:header>'
      '</style:master-page></office:master-styles></office:document-styles>'))
write("fuzz_odt_restore", "not-ours.xml", choice(0, CONTENT_STYLES))
# Parts of ours changed by hand, which undo refuses.
write("fuzz_odt_restore", "record-twice.xml",
      choice(0, OURS_OPENED.replace("</office:text>", record("opened", "none") + "</office:text>")))
write("fuzz_odt_restore", "span-in-span.xml",
      choice(0, OURS_OPENED.replace(span("Pal"), f'<text:span text:style-name="{OUR}">{span("Pal")}</text:span>')))
write("fuzz_odt_restore", "empty-span.xml",
      choice(0, OURS_OPENED.replace("</text:p>", f'<text:span text:style-name="{OUR}"/>'
                                    f'<text:span text:style-name="{OUR}"></text:span></text:p>')))
write("fuzz_odt_restore", "made-apart.xml",
      choice(0, OURS_OPENED.replace('content="opened"', 'content="made"')
             .replace("</office:automatic-styles>", "</office:automatic-styles><office:scripts/>")))


# Books: mimetype first and stored, the container, the package document,
# content documents in the spine.
def book(documents, opf_extra="", nav=True, version="3.0", mimetype_first=True):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        if mimetype_first:
            z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                   '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                   '</rootfiles></container>')
        items, spine = [], []
        for i, doc in enumerate(documents):
            items.append(f'<item id="c{i}" href="c{i}.xhtml" media-type="application/xhtml+xml"/>')
            spine.append(f'<itemref idref="c{i}"/>')
            z.writestr(f"OEBPS/c{i}.xhtml", doc)
        if nav:
            items.append('<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>')
            z.writestr("OEBPS/nav.xhtml", xhtml('<nav epub:type="toc" xmlns:epub="http://www.idpf.org/2007/ops">'
                                                '<ol><li><a href="c0.xhtml">Uno</a></li></ol></nav>'))
        z.writestr("OEBPS/content.opf",
                   f'<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="{version}" '
                   'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
                   '<dc:identifier id="id">urn:uuid:0</dc:identifier><dc:title>Libro</dc:title><dc:language>es</dc:language>'
                   f'{opf_extra}</metadata><manifest>{"".join(items)}</manifest><spine>{"".join(spine)}</spine></package>')
        if not mimetype_first:
            z.writestr("mimetype", "application/epub+zip")
    return out.getvalue()


def xhtml(body, head="<title>t</title>"):
    return ('<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml">'
            f'<head>{head}</head><body>{body}</body></html>')


CHAPTER = xhtml('<h1>Capítulo uno</h1><p>Palabras con <em>énfasis</em> y <a href="#x">enlaces</a>, '
                'medio&#173;palabra.</p><pre>línea uno\nlínea dos</pre><p>Código <code>x = 1</code> y '
                '<ruby>漢<rt>kan</rt></ruby> fin.</p><script>var a = "<p>";</script>'
                '<svg xmlns="http://www.w3.org/2000/svg"><text>no</text></svg><p><![CDATA[datos <b>]]> tras.</p>')
EARLIER = xhtml('<p><b class="vorlin">Pal</b>abras <b class="vorlin">ya</b> marcadas, y <b class="vorlin-2">otra</b>.</p>')
write("fuzz_epub_book", "simple.epub", book([CHAPTER]))
write("fuzz_epub_book", "two-chapters.epub", book([CHAPTER, EARLIER]))
write("fuzz_epub_book", "epub2-no-nav.epub", book([xhtml("<p>Libro antiguo.</p>")], nav=False, version="2.0"))
write("fuzz_epub_book", "fixed-layout.epub",
      book([xhtml("<p>Página fija.</p>")], opf_extra='<meta property="rendition:layout">pre-paginated</meta>'))
write("fuzz_epub_book", "mimetype-last.epub", book([xhtml("<p>Fuera de orden.</p>")], mimetype_first=False))

# Content documents: the first byte picks the options.
write("fuzz_epub_content", "chapter.xhtml", choice(0, CHAPTER))
write("fuzz_epub_content", "earlier-marks.xhtml", choice(8, EARLIER))
write("fuzz_epub_content", "utf16.xhtml", choice(1, "\ufeff".encode("utf-16-le") +
      xhtml("<p>Dieciséis bits.</p>").replace("UTF-8", "UTF-16").encode("utf-16-le")))
write("fuzz_epub_content", "entities-comments.xhtml", choice(6, xhtml(
    '<!-- comentario --><?pi datos?><p title="a &amp; b">Señal &lt;entidad&gt; &#x41;&#66; y<br/>salto.</p>'
    '<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi></math><p>tras <kbd>Ctrl</kbd>.</p>')))
write("fuzz_epub_content", "latin1-declared.xhtml", choice(2, '<?xml version="1.0" encoding="ISO-8859-1"?><html/>'))
write("fuzz_epub_content", "internal-subset.xhtml",
      choice(0, '<?xml version="1.0"?><!DOCTYPE html [<!ENTITY a "b">]><html><body><p>&a;</p></body></html>'))


# Archives: stored and deflated entries, a data descriptor, a comment,
# ZIP64 records, an empty archive.
class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def archive(entries, comment=b"", streamed=False, zip64=False):
    if streamed:
        sink = Unseekable()
        with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in entries:
                with z.open(name, "w") as f:
                    f.write(data)
            z.comment = comment
        return bytes(sink.data)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            if zip64:
                with z.open(name, "w", force_zip64=True) as f:
                    f.write(data)
            else:
                z.writestr(name, data, compress_type=zipfile.ZIP_STORED if name == "mimetype" else zipfile.ZIP_DEFLATED)
        z.comment = comment
    return out.getvalue()


PAIRS = [("mimetype", b"application/vnd.oasis.opendocument.text"), ("content.xml", b"<a>texto texto texto</a>"),
         ("dir/", b"")]
write("fuzz_zip_records", "plain.zip", archive(PAIRS))
write("fuzz_zip_records", "descriptor.zip", archive(PAIRS[1:], streamed=True))
write("fuzz_zip_records", "comment.zip", archive(PAIRS[:2], comment=b"comentario del archivo"))
write("fuzz_zip_records", "zip64.zip", archive(PAIRS[1:2], zip64=True))
write("fuzz_zip_records", "empty.zip", archive([]))

# Content streams: the first byte cuts the pieces.
DEFLATED = zlib.compress(b"\xff" * 300)
STREAMS = {
    "text.txt": b"BT /F1 12 Tf 72 700 Td (Hola \\(mundo\\)) Tj [(a) 120 <414243>] TJ /F2 9 Tf T* (x) ' ET",
    "forms.txt": b"q 1 0 0 1 0 0 cm /Fm1 Do Q /F#31 1 Tf /Im1 Do % comentario\n/Fm1 Do",
    "patterns.txt": b"/Pattern cs /P1 scn 0 0 10 10 re f /P2 SCN S q /P3 scn Q B 0.5 g f*",
    "inline-hex.txt": b"BI /W 4 /H 2 /CS /G /BPC 8 /F /AHx ID 00112233445566 77> EI Q",
    "inline-flate.txt": b"BI /W 10 /H 30 /CS /RGB /BPC 8 /F [/Fl] /DP << /Predictor 1 >> ID " + DEFLATED + b" EI q",
    "inline-mask.txt": b"BI /IM true /W 8 /H 8 /D [1 0] ID \x00\x01\x02\x03\x04\x05\x06\x07 EI",
}
for i, (name, data) in enumerate(STREAMS.items()):
    write("fuzz_pdf_content", name, bytes([i * 5]) + data)


# PDFs as the window meets them: the page tree's root and its /Count.
def pdf(objects, trailer_root=1):
    out = b"%PDF-1.7\n"
    for number, body in enumerate(objects, 1):
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    return out + b"trailer\n<< /Root %d 0 R >>\n%%%%EOF\n" % trailer_root


CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
write("fuzz_pdf_page_count", "three.pdf", pdf([CATALOG, b"<< /Type /Pages /Kids [3 0 R] /Count 3 >>",
                                              b"<< /Type /Page /Parent 2 0 R >>"]))
write("fuzz_pdf_page_count", "nested.pdf", pdf([CATALOG, b"<</Type/Pages/Kids[3 0 R]/Count 12>>",
                                               b"<</Type/Pages/Parent 2 0 R/Kids[]/Count 12>>"]))
write("fuzz_pdf_page_count", "updated.pdf", pdf([CATALOG, b"<< /Type /Pages /Count 2 >>"]) +
      b"2 0 obj\n<< /Count 5 /Type /Pages /Kids [ ] >>\nendobj\n%%EOF\n")
write("fuzz_pdf_page_count", "escaped.pdf", pdf([CATALOG, b"<< /Type /P#61ges /Count 7 >>"]))
write("fuzz_pdf_page_count", "no-tree.pdf", b"%PDF-1.5\n1 0 obj\n<< /Type /ObjStm /N 3 >>\nstream\nxx\nendstream\n")

# hOCR as the engine writes it: the first byte picks the angle.
HOCR = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
        '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">\n<html xmlns="http://www.w3.org/1999/xhtml">'
        '<head><title></title><meta name="ocr-system" content="engine"/></head><body>'
        '<div class="ocr_page" id="page_1" title="image &quot;x.png&quot;; bbox 0 0 2480 3508; ppageno 0">'
        '<div class="ocr_carea" title="bbox 100 100 900 200"><p class="ocr_par" lang="spa">'
        '<span class="ocr_line" title="bbox 100 100 900 200; baseline 0 -5; x_size 40">'
        '<span class="ocrx_word" id="word_1_1" title="bbox 100 100 300 200; x_wconf 96">'
        '<span class="ocrx_cinfo" title="x_bboxes 100 100 150 200; x_conf 99">H</span>'
        '<span class="ocrx_cinfo" title="x_bboxes 150 100 200 200; x_conf 98">o</span>'
        '<span class="ocrx_cinfo" title="x_bboxes 200 100 250 200; x_conf 97">l</span>'
        '<span class="ocrx_cinfo" title="x_bboxes 250 100 300 200; x_conf 96">a</span></span> '
        '<span class="ocrx_word" id="word_1_2" title="bbox 320 100 900 200; x_wconf 87">mundo</span>'
        '</span></p></div></div></body></html>\n')
for angle, byte in (("0", 0), ("90", 1), ("180", 2), ("270", 3)):
    write("fuzz_hocr", f"page-{angle}.hocr", choice(byte, HOCR))
write("fuzz_hocr", "orientation.txt", choice(0, "Page number: 0\nOrientation in degrees: 270\nRotate: 90\n"
                                              "Orientation confidence: 12.5\nScript: Latin\n"))

# Reports of runs: our lines, a failure, lines not ours, a line cut short.
LINE = '{"key":"%s","sha256":"%s","options":"40/1","state":"%s","output":"x.docx"}\n'
write("fuzz_report_lines", "done.jsonl", LINE % ("a.docx", "0" * 64, "converted") + LINE % ("b/c.epub", "1" * 64, "unchanged"))
write("fuzz_report_lines", "mixed.jsonl", LINE % ("a.docx", "0" * 64, "error") + 'no es json\n[1,2,3]\n{"key":1}\n'
      + LINE % ("ñ.odt", "2" * 64, "converted") + '{"key":"cortada","sha')
write("fuzz_report_lines", "empty.jsonl", "")

# Lists of inputs: the first byte picks lines (even) or NUL-separated paths (odd).
write("fuzz_list_lines", "lines.txt", choice(0, "a.docx\r\nsub/b.epub\n\n  espacios .odt\n/abs/c.pdf\n"))
write("fuzz_list_lines", "nul.txt", choice(1, b"a.docx\0sub/b c.epub\0\0\xc3\xb1.odt\0"))


# Word packages for the package guard, the transformation and the preview:
# the parts every package has, a main part, and stories beside it.
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MAIN_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"


def put(z, name, data):
    # A fixed date, so that the seeds come out the same at every run.
    z.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0)), data, compress_type=zipfile.ZIP_DEFLATED)


def docx(body, extra_parts=(), extra_rels=""):
    types = (DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             f'<Override PartName="/word/document.xml" ContentType="{MAIN_TYPE}"/></Types>')
    rels = (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{R}/officeDocument" Target="word/document.xml"/></Relationships>')
    document = DECL + f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>{body}</w:body></w:document>'
    doc_rels = (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                + extra_rels + '</Relationships>')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        put(z, "[Content_Types].xml", types)
        put(z, "_rels/.rels", rels)
        put(z, "word/document.xml", document)
        put(z, "word/_rels/document.xml.rels", doc_rels)
        for name, data in extra_parts:
            put(z, name, data)
    return out.getvalue()


PARAGRAPHS = ('<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Título del documento</w:t></w:r></w:p>'
              '<w:p><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve">Palabras con </w:t></w:r>'
              '<w:r><w:t>estilo y una tabla</w:t></w:r></w:p>'
              '<w:tbl><w:tr><w:tc><w:p><w:r><w:t>celda uno</w:t></w:r></w:p></w:tc></w:tr></w:tbl>')
FIELD = ('<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>'
         '<w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t>después del campo</w:t></w:r></w:p>')
FOOTER = DECL + f'<w:ftr xmlns:w="{W}"><w:p><w:r><w:t>Pie de página</w:t></w:r></w:p></w:ftr>'
FOOTER_REL = f'<Relationship Id="rId7" Type="{R}/footer" Target="footer1.xml"/>'
for target in ("fuzz_package", "fuzz_preview"):
    write(target, "plain.docx", docx(PARAGRAPHS))
    write(target, "field-footer.docx", docx(FIELD, [("word/footer1.xml", FOOTER)], FOOTER_REL))
    write(target, "empty-body.docx", docx(""))


# Whole OpenDocument texts: the first byte picks a package (even) or a flat
# file (odd).
MANIFEST = (DECL + '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
            'manifest:version="1.3"><manifest:file-entry manifest:full-path="/" manifest:version="1.3" '
            'manifest:media-type="application/vnd.oasis.opendocument.text"/>'
            '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
            '<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>'
            '</manifest:manifest>')


def odt(content, mimetype_first=True):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        entries = [("content.xml", content), ("styles.xml", STYLES), ("META-INF/manifest.xml", MANIFEST)]
        if mimetype_first:
            z.writestr(zipfile.ZipInfo("mimetype", date_time=(2020, 1, 1, 0, 0, 0)),
                       "application/vnd.oasis.opendocument.text", compress_type=zipfile.ZIP_STORED)
        for name, data in entries:
            put(z, name, data)
        if not mimetype_first:
            put(z, "mimetype", "application/vnd.oasis.opendocument.text")
    return out.getvalue()


write("fuzz_odt_package", "styles.odt", choice(0, odt(CONTENT_STYLES)))
write("fuzz_odt_package", "no-styles.odt", choice(2, odt(CONTENT_NO_STYLES)))
write("fuzz_odt_package", "mimetype-last.odt", choice(4, odt(CONTENT_EMPTY_STYLES, mimetype_first=False)))
write("fuzz_odt_package", "flat.fodt", choice(1, FLAT))


# Entries kept so that undo writes them back as the source had them: the
# central record, local header and data descriptor of each, written here
# field by field as a Unix writer lays them out, and how the data was
# packed. A kept entry is one line: base64 of each record ("-" for no
# descriptor), then "stored", "zlib LEVEL MEMORY STRATEGY PACKED-CRC" or
# "kept" and the packed bytes in base64.
def b64(data):
    return base64.b64encode(data).decode("ascii")


def packed_by(data, level, memory_level=8, strategy=zlib.Z_DEFAULT_STRATEGY):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15, memory_level, strategy)
    return packer.compress(data) + packer.flush()


def stored_blocks(data, size=100):
    """A deflate stream of stored blocks, which no zlib setting makes."""
    out = b""
    for at in range(0, len(data), size):
        n = min(size, len(data) - at)
        out += bytes([1 if at + n == len(data) else 0]) + struct.pack("<HH", n, n ^ 0xFFFF) + data[at:at + n]
    return out


class Kept:
    """One entry's records; `packed` is None for a stored entry."""

    def __init__(self, name, data, packed=None, descriptor=None, local_extra=b"", central_extra=b"",
                 comment=b"", offset=0, flags=0x0800):
        name, data = name.encode("utf-8"), data.encode("utf-8") if isinstance(data, str) else data
        self.name, self.data = name, data
        stored = data if packed is None else packed
        method = 0 if packed is None else 8
        crc = zlib.crc32(data)
        later = descriptor is not None
        flags |= 0x0008 if later else 0
        version = 20 if method else 10
        self.local = (struct.pack("<IHHHHHIIIHH", 0x04034b50, version, flags, method, 0x7a3c, 0x5a21,
                                  0 if later else crc, 0 if later else len(stored), 0 if later else len(data),
                                  len(name), len(local_extra)) + name + local_extra)
        self.descriptor = b""
        if later:
            self.descriptor = ((struct.pack("<I", 0x08074b50) if descriptor == "signed" else b"") +
                               struct.pack("<III", crc, len(stored), len(data)))
        self.central = (struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x031E, version, flags, method, 0x7a3c,
                                    0x5a21, crc, len(stored), len(data), len(name), len(central_extra),
                                    len(comment), 0, 0, 0x81A40000, offset) + name + central_extra + comment)
        self.packed = stored

    def records(self):
        return f"{b64(self.central)} {b64(self.local)} {b64(self.descriptor) if self.descriptor else '-'}"

    def stored(self):
        return f"{self.records()} stored"

    def zlib(self, level, memory_level=8, strategy=zlib.Z_DEFAULT_STRATEGY):
        name = "filtered" if strategy == zlib.Z_FILTERED else "default"
        return f"{self.records()} zlib {level} {memory_level} {name} {zlib.crc32(self.packed):08x}"

    def kept(self):
        return f"{self.records()} kept {b64(self.packed)}"


# fuzz_kept_entry: the line, a newline, and the part's data as the entry
# holds it (what undo would put back).
def kept_seed(name, line, data):
    write("fuzz_kept_entry", name, line.encode("ascii") + b"\n" + (data.encode("utf-8") if isinstance(data, str) else data))


KEPT_CONTENT = (f'{DECL}<office:document-content {NS} office:version="1.3"><office:automatic-styles/>'
                '<office:body><office:text><text:p>Palabras de prueba para leer deprisa, palabras de prueba.'
                '</text:p></office:text></office:body></office:document-content>')
KEPT_TEXT = KEPT_CONTENT.encode("utf-8")
deflated6 = Kept("content.xml", KEPT_TEXT, packed_by(KEPT_TEXT, 6), offset=1234)
kept_seed("zlib.txt", deflated6.zlib(6), KEPT_TEXT)
filtered = Kept("OEBPS/capítulo.xhtml", KEPT_TEXT, packed_by(KEPT_TEXT, 4, 9, zlib.Z_FILTERED), descriptor="signed")
kept_seed("zlib-filtered-descriptor.txt", filtered.zlib(4, 9, zlib.Z_FILTERED), KEPT_TEXT)
stored = Kept("styles.xml", KEPT_TEXT, local_extra=b"UT\x09\x00\x03\x10\x20\x30\x40\x50\x60\x70\x80",
              central_extra=b"UT\x05\x00\x03\x10\x20\x30\x40", comment=b"parte")
kept_seed("stored-extras.txt", stored.stored(), KEPT_TEXT)
by_hand = Kept("content.xml", KEPT_TEXT, stored_blocks(KEPT_TEXT), descriptor="plain")
kept_seed("kept-packed.txt", by_hand.kept(), KEPT_TEXT)
kept_seed("empty-stored.txt", Kept("vacío", b"").stored(), b"")
# Near misses: data the records do not hold, a setting that gives other
# bytes, packed bytes that inflate to something else, a local header that
# names another entry, a descriptor the flags do not announce, and lines
# with what we never write.
kept_seed("other-data.txt", deflated6.zlib(6), KEPT_TEXT.replace(b"deprisa", b"despacio"))
kept_seed("other-setting.txt", deflated6.zlib(6).replace(" zlib 6 ", " zlib 1 "), KEPT_TEXT)
kept_seed("other-packed.txt", by_hand.kept().rsplit(" ", 1)[0] + " " + b64(stored_blocks(KEPT_TEXT[:-1] + b"!")),
          KEPT_TEXT)
renamed = Kept("content.xml", KEPT_TEXT, packed_by(KEPT_TEXT, 6))
renamed.local = renamed.local.replace(b"content.xml", b"content.xmL")
kept_seed("local-renamed.txt", renamed.zlib(6), KEPT_TEXT)
unannounced = Kept("content.xml", KEPT_TEXT)
unannounced.descriptor = struct.pack("<III", zlib.crc32(KEPT_TEXT), len(KEPT_TEXT), len(KEPT_TEXT))
kept_seed("descriptor-unannounced.txt", unannounced.stored(), KEPT_TEXT)
kept_seed("upper-hex.txt", deflated6.zlib(6).upper().replace("ZLIB", "zlib").replace("DEFAULT", "default")
          .replace(deflated6.records().upper(), deflated6.records()), KEPT_TEXT)
kept_seed("trailing-space.txt", deflated6.stored() + " ", KEPT_TEXT)
kept_seed("no-padding.txt", stored.stored().replace("=", ""), KEPT_TEXT)


# Parts of ours whose record keeps the source file and its entries, as a
# conversion writes it: the source's size and checksum, the content and
# styles entries as the source packed them.
def record_keeping(content, styles, entries):
    return record(content, styles)[:-len(" -->")] + "".join(f' {k}="{v}"' for k, v in entries) + " -->"


SOURCE_STYLES = Kept("styles.xml", STYLES, offset=700)
SOURCE_CONTENT = Kept("content.xml", CONTENT_STYLES, packed_by(CONTENT_STYLES.encode("utf-8"), 6), offset=96)
write("fuzz_odt_restore", "opened-keeping.xml", choice(0, OURS_OPENED.replace(
    record("opened", "none"), record_keeping("opened", "made", [("source", "2718 0badcafe"),
                                                               ("content-entry", SOURCE_CONTENT.zlib(6)),
                                                               ("styles-entry", SOURCE_STYLES.stored())]))))
write("fuzz_odt_restore", "styles-keeping.xml", choice(1 | 4, f'{DECL}<office:document-styles {NS}>'
      f'<office:automatic-styles>{our_style()}'
      + record_keeping("none", "inside", [("source", "1024 ffffffff"), ("styles-entry", SOURCE_STYLES.stored())]) +
      f'</office:automatic-styles><office:master-styles>'
      f'<style:master-page style:name="S"><style:header><text:p>{span("Cab")}ecera</text:p></style:header>'
      '</style:master-page></office:master-styles></office:document-styles>'))
write("fuzz_odt_restore", "keeping-bad-entry.xml", choice(0, OURS_OPENED.replace(
    record("opened", "none"), record_keeping("opened", "none", [("source", "2718 0badcafe"),
                                                               ("content-entry", SOURCE_CONTENT.zlib(6) + " ")]))))


# A book of ours: its chapter emphasised, and the record keeping the
# source's size and checksum and the chapter's entry as the source had it.
# Every date fixed, so that the bytes are the same on every run.
OURS_CHAPTER = xhtml('<p><b class="vorlin">Pal</b>abras <b class="vorlin">d</b>el <b class="vorlin">lib</b>ro.</p>')
THEIR_CHAPTER = xhtml('<p>Palabras del libro.</p>')
BOOK_DATE = (2021, 3, 4, 5, 6, 8)
BOOK_CONTAINER = ('<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                  '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                  '</rootfiles></container>')
BOOK_OPF = ('<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
            'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
            '<dc:identifier id="id">urn:uuid:0</dc:identifier><dc:title>Libro</dc:title><dc:language>es</dc:language>'
            '</metadata><manifest><item id="c0" href="c0.xhtml" media-type="application/xhtml+xml"/>'
            '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/></manifest>'
            '<spine><itemref idref="c0"/></spine></package>')
BOOK_NAV = xhtml('<nav epub:type="toc" xmlns:epub="http://www.idpf.org/2007/ops"><ol><li><a href="c0.xhtml">Uno</a>'
                 '</li></ol></nav>')


def fixed_book(chapter, record_xml=None):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        def put_fixed(name, data, method=zipfile.ZIP_DEFLATED):
            info = zipfile.ZipInfo(name, date_time=BOOK_DATE)
            info.compress_type = method
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            z.writestr(info, data, compresslevel=6)
        put_fixed("mimetype", "application/epub+zip", zipfile.ZIP_STORED)
        put_fixed("META-INF/container.xml", BOOK_CONTAINER)
        put_fixed("OEBPS/c0.xhtml", chapter)
        put_fixed("OEBPS/nav.xhtml", BOOK_NAV)
        put_fixed("OEBPS/content.opf", BOOK_OPF)
        if record_xml is not None:
            put_fixed("META-INF/vorlin-reader.xml", record_xml, zipfile.ZIP_STORED)
    return out.getvalue()


def entry_records(archive, name):
    """The central record and local header of `name` in `archive`, as they stand."""
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        info = z.getinfo(name)
    end = archive.rindex(b"PK\x05\x06")
    directory = struct.unpack_from("<I", archive, end + 16)[0]
    at = directory
    while True:
        lengths = struct.unpack_from("<HHH", archive, at + 28)
        size = 46 + sum(lengths)
        if archive[at + 46:at + 46 + lengths[0]] == name.encode("utf-8"):
            central = archive[at:at + size]
            break
        at += size
    local_at = info.header_offset
    local_size = 30 + sum(struct.unpack_from("<HH", archive, local_at + 26))
    local = archive[local_at:local_at + local_size]
    packed = archive[local_at + local_size:local_at + local_size + info.compress_size]
    return central, local, packed


def book_record(source, entries, mimetype=""):
    kept = "".join(f'  <entry kept="{line}"/>\n' for line in entries)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<!-- Vorlin Reader: las negritas de lectura de este libro son '
            'los elementos <b class="vorlin">; «Quitar énfasis» devuelve el libro original. -->\n'
            f'<vorlin-reader version="1" marks="vorlin" source="{source}">\n{mimetype}{kept}</vorlin-reader>\n')


THEIR_BOOK = fixed_book(THEIR_CHAPTER)
chapter_central, chapter_local, chapter_packed = entry_records(THEIR_BOOK, "OEBPS/c0.xhtml")
CHAPTER_KEPT = (f"{b64(chapter_central)} {b64(chapter_local)} - zlib 6 8 default {zlib.crc32(chapter_packed):08x}")
THEIR_SOURCE = f"{len(THEIR_BOOK)} {zlib.crc32(THEIR_BOOK):08x}"
write("fuzz_epub_book", "ours-keeping.epub", fixed_book(OURS_CHAPTER, book_record(THEIR_SOURCE, [CHAPTER_KEPT])))
write("fuzz_epub_book", "ours-keeping-packed.epub", fixed_book(OURS_CHAPTER, book_record(
    THEIR_SOURCE, [f"{b64(chapter_central)} {b64(chapter_local)} - kept {b64(chapter_packed)}"])))
# The same entry kept twice, which no conversion writes.
write("fuzz_epub_book", "ours-kept-twice.epub",
      fixed_book(OURS_CHAPTER, book_record(THEIR_SOURCE, [CHAPTER_KEPT, CHAPTER_KEPT])))
