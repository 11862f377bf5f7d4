#include "service/service.h"

#include "word/docx.h"
#include "core/paths.h"
#include "service/service_steps.h"
#include "core/utf8.h"
#include "support/epub_fixture.h"
#include "support/pdf_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"
#include "support/word_runs.h"
#include "support/zip_walk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <tuple>
#include <sys/mount.h>
#include <unistd.h>

namespace vorlin {
namespace {

constexpr const char* TXT_WARNING = "TXT no conserva negritas ni diseño; solo texto del cuerpo y tablas.";
constexpr const char* MD_WARNING = "Markdown se trata como texto literal; no se interpreta su sintaxis.";

using test::Paragraphs;
using test::read_runs;
using test::WordRun;

// A folder in which no work folder can be created, even by root.
fs::path unwritable_folder(const test::TempDir& dir)
{
    if (geteuid() == 0) return "/proc";
    const fs::path folder = dir / "ro";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    return folder;
}

class Service : public testing::Test {
protected:
    // Converts and expects the exact ConversionError message; then checks
    // that nothing was left behind.
    void expect_refusal(const fs::path& source, const fs::path& target, const std::string& message,
                        const ConversionSettings& pdf = {}, const CancelPredicate& cancel = {},
                        const ProgressCallback& progress = {})
    {
        const bool existed = fs::exists(fs::symlink_status(target));
        try {
            convert(source, target, DEFAULT_OPTIONS, cancel, progress, pdf);
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.what(), message);
        }
        if (!existed) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << target;
        }
        expect_no_work_folder(target.parent_path());
    }

    static void expect_no_work_folder(const fs::path& folder)
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".vorlin-")) << entry.path();
    }

    test::TempDir dir;
};

TEST_F(Service, AdmissionRefusals)
{
    const auto text = dir.write("a.txt", "hola");
    const auto docx = dir / "d.docx";
    test::write_raw_zip(docx, test::minimal_docx("<w:p/>"));
    fs::create_directory(dir / "folder.txt");
    fs::create_symlink(dir / "gone.txt", dir / "broken.txt");
    fs::create_hard_link(text, dir / "hard.txt");
    fs::create_symlink(text, dir / "soft.txt");
    const auto big = dir.write("big.txt", "");
    fs::resize_file(big, MAX_INPUT_BYTES + 1);
    dir.write("taken.docx", "ocupado");

    const std::string choose = "Selecciona un archivo .docx, .epub, .odt, .fodt, .pdf, .txt o .md.";
    const std::string missing = "El archivo no existe.";
    // The sentence names every input there is.
    for (const std::string_view input : INPUTS)
        EXPECT_NE(choose.find(" " + std::string(input)), std::string::npos) << input;
    const std::string distinct = "El resultado debe ser distinto del archivo original.";
    const std::string outputs = "Elige una salida .docx, .epub, .odt, .fodt, .pdf, .html o .txt.";
    // The sentence names every output there is.
    for (const std::string_view output : OUTPUTS)
        EXPECT_NE(outputs.find(" " + std::string(output)), std::string::npos) << output;
    struct Case {
        const char* name;
        fs::path source;
        fs::path target;
        std::string message;
        ConversionSettings pdf = {};
    };
    const Case cases[] = {
        {"bad pdf mode, before the source", dir / "missing.txt", dir / "o.docx", "La opción de PDF u OCR no es válida.",
         {static_cast<PdfMode>(7), OcrPolicy::Auto}},
        {"bad ocr policy", text, dir / "o.docx", "La opción de PDF u OCR no es válida.",
         {PdfMode::Reading, static_cast<OcrPolicy>(7)}},
        {"folder", dir / "folder.txt", dir / "o.docx", choose},
        {"missing file", dir / "missing.txt", dir / "o.docx", missing},
        {"missing file of another type", dir / "missing.rtf", dir / "o.docx", missing},
        {"missing folder on the way", dir / "a.txt" / "b.txt", dir / "o.docx", missing},
        {"broken link", dir / "broken.txt", dir / "o.docx", missing},
        {"unsupported suffix", dir.write("a.rtf", "x"), dir / "o.docx", choose},
        {"over 32 MB", big, dir / "o.docx", "El archivo supera el límite de 32 MB."},
        {"bad target suffix", text, dir / "o.rtf", outputs},
        {"an OpenDocument result of another kind of document", text, dir / "o.odt",
         "Solo un documento OpenDocument se guarda como OpenDocument, en su misma forma (.odt o .fodt)."},
        {"target is the source", text, text, distinct},
        {"target is a hard link to the source", text, dir / "hard.txt", distinct},
        {"target is a link to the source", text, dir / "soft.txt", distinct},
        {"existing target", text, dir / "taken.docx", "El destino ya existe. Elige otro nombre para conservar ambos archivos."},
        {"missing target folder", text, dir / "nowhere" / "o.docx", "La carpeta de destino no existe."},
        {"target folder is a file", text, dir / "a.txt" / "o.docx", "La carpeta de destino no existe."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refusal(c.source, c.target, c.message, c.pdf);
    }
    EXPECT_EQ(test::read_file(text), "hola");
    EXPECT_EQ(test::read_file(dir / "taken.docx"), "ocupado");
}

TEST_F(Service, TextRouteRefusals)
{
    const char* control = "El texto contiene caracteres de control no compatibles con el documento.";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"NUL", std::string("a\0b", 3), control},
        {"vertical tab", "a\vb", control},
        {"U+FFFE", "a\xEF\xBF\xBE", control},
        {"U+FFFF", "a\xEF\xBF\xBF", control},
        {"Latin-1", "Chamber\xED", "Guarda el documento de texto con codificación UTF-8."},
        {"over 1 MB", std::string(1'048'577, 'a'), "Para TXT y MD el límite es 1 MB. Divide el texto en archivos más pequeños."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = dir.write("s.txt", c.bytes);
        expect_refusal(source, dir / "o.docx", c.message);
        EXPECT_EQ(test::read_file(source), c.bytes);
    }
}

TEST_F(Service, ControlCharactersThatAreAllowed)
{
    // DEL and the C1 controls are characters a Word document holds: each
    // reaches the runs, in order.
    std::string text = "a\tb\x7F";
    for (char32_t c = 0x80; c <= 0x9F; ++c) append_utf8(text, c);
    const Result result = convert(dir.write("s.txt", text), dir / "o.docx");
    std::string runs;
    for (const auto& paragraph : test::read_runs(result.target))
        for (const test::WordRun& run : paragraph) runs += run.text;
    EXPECT_EQ(runs, text);
}

TEST_F(Service, FormFeedsArePageBreaks)
{
    // Text made by PDF-to-text tools: a form feed between pages.
    const std::string text = "Primera página\n\fSegunda página\fTercera";
    const auto source = dir.write("paginas.txt", text);

    const Result word = convert(source, dir / "p.docx");
    const test::Paragraphs paragraphs = test::read_runs(word.target);
    ASSERT_EQ(paragraphs.size(), 2u);
    std::string second;
    for (const test::WordRun& run : paragraphs[1]) second += run.text;
    EXPECT_EQ(second, "\fSegunda página\fTercera");
    const ZipReader archive(word.target);
    const std::string document = archive.read(*archive.find("word/document.xml"));
    std::size_t breaks = 0;
    for (std::size_t at = 0; (at = document.find("<w:br w:type=\"page\"/>", at)) != std::string::npos; ++at) ++breaks;
    EXPECT_EQ(breaks, 2u);

    EXPECT_EQ(test::read_file(convert(source, dir / "p.txt").target), text);

    const std::string html = test::read_file(convert(source, dir / "p.html").target);
    const auto first_rule = html.find("<hr class=\"page\">");
    ASSERT_NE(first_rule, std::string::npos);
    EXPECT_LT(html.find("mera"), first_rule);
    EXPECT_GT(html.find("<strong>Seg</strong>unda"), first_rule);
    EXPECT_GT(html.find("<strong>Ter</strong>cera"), html.find("<hr class=\"page\">", first_rule + 1));
    EXPECT_EQ(html.find('\f'), std::string::npos);

    const Result pdf = convert(source, dir / "p.pdf");
    const std::string info = test::run_tool("pdfinfo", pdf.target);
    ASSERT_NE(info.find("Pages:"), std::string::npos);
    EXPECT_EQ(std::stoi(info.substr(info.find("Pages:") + 6)), 3) << info;
    EXPECT_NE(test::run_tool("pdftotext -f 2 -l 2 {} -", pdf.target).find("Segunda"), std::string::npos);
    EXPECT_NE(test::run_tool("pdftotext -f 3 -l 3 {} -", pdf.target).find("Tercera"), std::string::npos);
}

TEST_F(Service, WordRouteToWordAndText)
{
    const auto source = dir / "informe.docx";
    const std::string field = "<w:p><w:fldSimple w:instr=\"PAGE\"><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>";
    test::write_raw_zip(source, test::minimal_docx("<w:p><w:r><w:t>La información</w:t><w:br/><w:t>sigue</w:t></w:r></w:p>"
                                                   "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>celda</w:t></w:r></w:p></w:tc></w:tr>"
                                                   "</w:tbl>" + field));
    const std::string skipped = "Se conservaron sin convertir 1 párrafos con campos, revisiones o controles.";
    std::vector<int> progress;
    const Result word = convert(source, dir / "o.docx", DEFAULT_OPTIONS, {}, [&](int v) { progress.push_back(v); });
    EXPECT_EQ(word.words, 4);
    EXPECT_EQ(word.state, ResultState::Warnings);
    EXPECT_EQ(word.warnings, std::vector<std::string>{skipped});
    EXPECT_EQ(progress, (std::vector<int>{31, 63, 95, 100}));
    EXPECT_EQ(read_runs(word.target)[0],
              (std::vector<WordRun>{{"L", true}, {"a ", false}, {"infor", true}, {"mación\n", false}, {"si", true},
                                    {"gue", false}}));

    const Result text = convert(source, dir / "o.txt");
    EXPECT_EQ(text.words, word.words);
    EXPECT_EQ(text.warnings, (std::vector<std::string>{skipped, TXT_WARNING}));
    const std::string n = LINE_END;
    EXPECT_EQ(test::read_file(text.target), "La información" + n + "sigue" + n + "celda" + n + "1");
    expect_no_work_folder(dir.path());
}

TEST_F(Service, HostileWordSourcesAreRefusedAndLeaveNothing)
{
    const std::string damaged = "El DOCX está dañado, cifrado o no es compatible.";
    const auto with = [](auto change) {
        auto entries = test::minimal_docx("<w:p><w:r><w:t>hola</w:t></w:r></w:p>");
        change(entries);
        return entries;
    };
    std::string words;
    for (int i = 0; i < 20'000; ++i) words += "ab ";
    std::vector<test::RawEntry> many = test::minimal_docx("<w:p/>");
    while (many.size() <= MAX_ENTRIES) many.push_back({"media/" + std::to_string(many.size()), ""});

    struct Case {
        const char* name;
        std::vector<test::RawEntry> entries;
        std::string message;
    };
    const Case cases[] = {
        {"zip bomb", with([](auto& e) { e.push_back({"word/media/a.bin", std::string(4 << 20, 0), true, 0, 100u}); }),
         damaged},
        {"10,001 entries", many, "Paquete DOCX demasiado complejo o con entradas duplicadas."},
        {"duplicate names", with([](auto& e) { e.push_back(e[2]); }),
         "Paquete DOCX demasiado complejo o con entradas duplicadas."},
        {"encrypted entry", with([](auto& e) { e[2].flags = 1; }), "No se admiten documentos cifrados."},
        {"macro project", with([](auto& e) { e.push_back({"word/VBAPROJECT.BIN", "x"}); }),
         "No se admiten documentos con macros o firmas digitales."},
        {"signature", with([](auto& e) { e.push_back({"_xmlsignatures/origin.sigs", ""}); }),
         "No se admiten documentos con macros o firmas digitales."},
        {"entity in a DOCTYPE", with([](auto& e) {
             e[2].data = "<!DOCTYPE w [<!ENTITY e \"x\">]><w:document xmlns:w=\"" + std::string(W) +
                         "\"><w:body><w:p><w:r><w:t>&e;</w:t></w:r></w:p></w:body></w:document>";
         }), "No se admiten documentos XML con DTD."},
        {"strict", with([](auto& e) {
             e[2].data = "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body/></w:document>";
         }), "Este tipo de DOCX no es compatible."},
        {"truncated", {}, damaged},
        {"checksum mismatch", with([](auto& e) { e[2].declared_crc = 5; }), damaged},
        // What another tool would unpack from the local headers is not what
        // was checked, and the result would carry the lie on.
        {"a local header naming another entry", with([](auto& e) { e[2].local_name = "word/evilname.xml"; }),
         damaged},
        {"malformed header", with([](auto& e) { e.push_back({"word/header2.xml", "<w:hdr><w:p>", true}); }), damaged},
        {"a 1 MB run attribute copied into 40,000 runs", with([&](auto& e) {
             e[2].data = test::document_xml("<w:p><w:r w:rsidR=\"" + std::string(1 << 20, '0') + "\"><w:t>" + words +
                                            "</w:t></w:r></w:p>");
         }), "El documento es demasiado extenso para añadir el énfasis en Word (la parte «word/document.xml» "
             "superaría 64 MB)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = test::raw_zip(c.entries.empty() ? with([](auto&) {}) : c.entries);
        if (c.entries.empty()) bytes.resize(bytes.size() - 30);
        const auto source = dir.write("fuente.docx", bytes);
        expect_refusal(source, dir / "o.docx", c.message);
        expect_refusal(source, dir / "o.txt", c.message);
        EXPECT_EQ(test::read_file(source), bytes);
    }
}

TEST_F(Service, PartsThatGrowPastTheSourceLimitConvert)
{
    // A main part just under 16 MB whose runs carry heavy properties: the
    // copies emphasis makes take it to about 30 MB, which our own results
    // may hold; the Word result, its text and its page all come out.
    std::string heavy;
    const std::string run = "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" "
                            "w:cs=\"Times New Roman\"/><w:color w:val=\"1F3864\"/><w:sz w:val=\"24\"/>"
                            "<w:lang w:val=\"es-ES\" w:eastAsia=\"es-ES\" w:bidi=\"ar-SA\"/></w:rPr>"
                            "<w:t>palabra</w:t></w:r></w:p>";
    std::int64_t count = 0;
    for (; heavy.size() + run.size() < 16'700'000; ++count) heavy += run;
    // Fewer words than the per-part limit: every other paragraph is empty.
    for (std::size_t at = 0, i = 0; (at = heavy.find("palabra", at)) != std::string::npos; ++i, at += 7)
        if (i % 2) heavy.replace(at, 7, "       ");
    const auto source = dir / "tesis.docx";
    test::write_raw_zip(source, test::minimal_docx(heavy));
    const Result word = convert(source, dir / "tesis_vorlin.docx");
    EXPECT_EQ(word.words, (count + 1) / 2);
    const ZipReader result(word.target);
    const ZipEntry& main = *result.find("word/document.xml");
    EXPECT_GT(main.size, MAX_XML);
    EXPECT_LT(main.size, MAX_GROWN);
    const Result text = convert(source, dir / "tesis.txt");
    EXPECT_EQ(text.words, word.words);
    EXPECT_TRUE(test::read_file(text.target).starts_with("palabra"));
    expect_no_work_folder(dir.path());
}

// An OpenDocument text stays one in its own format, and reaches the other
// formats with its paragraphs and headings in reading order; the preview
// reads it too.
TEST_F(Service, AnOpenDocumentTextGoesToEveryFormat)
{
    const std::string ns =
        R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
        R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")";
    const std::string body =
        "<text:h text:outline-level=\"2\">Capítulo</text:h><text:p>La <text:span>infor</text:span>mación "
        "<text:s/>viaja<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>Nota</text:p>"
        "</text:note-body></text:note></text:p>";
    const std::string content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content " + ns +
                                "><office:body><office:text>" + body + "</office:text></office:body>"
                                "</office:document-content>";
    const auto source = dir / "apuntes.odt";
    test::write_raw_zip(source, {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                 {"META-INF/manifest.xml",
                                  "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:"
                                  "manifest:1.0\"/>", true},
                                 {"content.xml", content, true},
                                 {"styles.xml", "<office:document-styles " + ns + "/>", true}});

    EXPECT_EQ(read_preview(source), U"Capítulo\nLa información viaja\nNota");
    const Result kept = convert(source, dir / "a.odt");
    EXPECT_EQ(kept.words, 5);
    EXPECT_EQ(output_extension(source, ORIGINAL), ".odt");
    const Result text = convert(source, dir / "a.txt");
    const std::string n = LINE_END;
    EXPECT_EQ(test::read_file(text.target), "Capítulo" + n + "La información viaja" + n + "Nota");
    const Result word = convert(source, dir / "a.docx");
    EXPECT_EQ(word.words, 5);
    const Result html = convert(source, dir / "a.html");
    EXPECT_NE(test::read_file(html.target).find("<h2><strong>Capí</strong>tulo</h2>"), std::string::npos);
    const Result pdf = convert(source, dir / "a.pdf");
    EXPECT_NE(test::run_tool("pdftotext {} -", pdf.target).find("La información viaja"), std::string::npos);

    // A flat file stays flat; a package is not made from it, nor the reverse.
    const auto flat = dir.write("plano.fodt", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document " + ns +
                                                  " office:mimetype=\"application/vnd.oasis.opendocument.text\">"
                                                  "<office:body><office:text>" + body +
                                                  "</office:text></office:body></office:document>");
    const Result flat_kept = convert(flat, dir / "b.fodt");
    EXPECT_EQ(flat_kept.words, 5);
    EXPECT_NE(test::read_file(flat_kept.target).find("<text:span text:style-name=\"vorlin_negrita\">Capí</text:span>"),
              std::string::npos);
    const std::string other_kind =
        "Solo un documento OpenDocument se guarda como OpenDocument, en su misma forma (.odt o .fodt).";
    for (const auto& [from, to] : {std::pair{flat, dir / "c.odt"}, std::pair{source, dir / "c.fodt"}}) {
        try {
            convert(from, to);
            ADD_FAILURE() << to;
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.what(), other_kind);
        }
        EXPECT_FALSE(fs::exists(to));
    }

    // Our emphasis comes out again in the same format, under its own name;
    // another format, or a document not ours, is refused and leaves nothing.
    EXPECT_EQ(proposed_target(kept.target, dir.path(), WITHOUT_EMPHASIS), dir / "a_sin_enfasis.odt");
    const Result package_back = remove_emphasis(kept.target, dir / "a_sin_enfasis.odt");
    EXPECT_EQ(test::read_file(package_back.target), test::read_file(source)) << "the same entries, the same records";
    const Result flat_back = remove_emphasis(flat_kept.target, dir / "b_sin_enfasis.fodt");
    EXPECT_EQ(test::read_file(flat_back.target), test::read_file(flat));
    const std::string same_format = "Solo se puede quitar el énfasis de un libro EPUB o de un documento OpenDocument, "
                                    "en otro archivo de su mismo formato.";
    for (const auto& [from, to, message] :
         {std::tuple{kept.target, dir / "d.fodt", same_format}, std::tuple{text.target, dir / "d.txt", same_format},
          std::tuple{source, dir / "d.odt", std::string("Este documento no lleva énfasis de Vorlin Reader que quitar.")}}) {
        try {
            remove_emphasis(from, to);
            ADD_FAILURE() << to;
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.what(), message);
        }
        EXPECT_FALSE(fs::exists(to));
    }
    expect_no_work_folder(dir.path());
}

// Symbols of a symbol font (a w:sym, or text in the font at its private-use
// codes) are the characters the font draws in every format that cannot
// carry the font; a private-use character no table knows is kept as written.
TEST_F(Service, SymbolFontCharactersReachEveryFormat)
{
    const auto source = dir / "simbolos.docx";
    const std::string symbols =
        "<w:r><w:t xml:space=\"preserve\">Listo </w:t><w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/>"
        "<w:t xml:space=\"preserve\"> si </w:t></w:r>"
        "<w:r><w:rPr><w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\"/></w:rPr><w:t>\xEF\x81\xA1</w:t></w:r>";
    test::write_raw_zip(source, test::minimal_docx(
        "<w:p>" + symbols + "<w:r><w:t xml:space=\"preserve\"> fin\xEF\x80\xA8</w:t></w:r></w:p>"));
    const std::string expected = "Listo ✓ si α fin\xEF\x80\xA8";
    const Result text = convert(source, dir / "s.txt");
    EXPECT_EQ(test::read_file(text.target), expected);

    const Result html = convert(source, dir / "s.html");
    std::string shown = test::read_file(html.target);
    for (const std::string tag : {"<strong>", "</strong>"})
        for (std::size_t at = shown.find(tag); at != std::string::npos; at = shown.find(tag)) shown.erase(at, tag.size());
    EXPECT_NE(shown.find(expected), std::string::npos) << shown;

    // The reading PDF draws them, read back by another program (it has no
    // font for a private-use character, and says so).
    test::write_raw_zip(source, test::minimal_docx("<w:p>" + symbols + "</w:p>"));
    const Result pdf = convert(source, dir / "s.pdf");
    const std::string drawn = test::run_tool("pdftotext {} -", pdf.target);
    EXPECT_NE(drawn.find("✓"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("α"), std::string::npos) << drawn;
}

TEST_F(Service, HtmlOutputOfTextAndWord)
{
    const std::string html_warning =
        "HTML de lectura: diseño simplificado; sin imágenes, numeración exacta, enlaces activos ni encabezados/pies.";
    const Result markdown = convert(dir.write("n.md", "# La <b>"), dir / "n.html");
    EXPECT_EQ(markdown.warnings, (std::vector<std::string>{MD_WARNING, html_warning}));
    EXPECT_TRUE(test::read_file(markdown.target)
                    .ends_with("<body><p># <strong>L</strong>a &lt;<strong>b</strong>&gt;</p>\n</body></html>"));

    const auto source = dir / "w.docx";
    test::write_raw_zip(source, test::minimal_docx("<w:p><w:r><w:t>información</w:t></w:r></w:p>"));
    const Result word = convert(source, dir / "w.html");
    EXPECT_EQ(word.words, convert(source, dir / "copia.docx").words);
    EXPECT_EQ(word.warnings, std::vector<std::string>{html_warning});
    EXPECT_NE(test::read_file(word.target).find("<strong>infor</strong>mación"), std::string::npos);
    expect_no_work_folder(dir.path());
}

TEST_F(Service, TextToWordRunsAreTheEmphasisRule)
{
    const auto source = dir.write("s.txt", "La información\r\n\tcruza  fronteras.\r\n\r\n42 años\n");
    std::vector<int> progress;
    const Result result = convert(source, dir / "o.docx", DEFAULT_OPTIONS, {}, [&](int v) { progress.push_back(v); });
    EXPECT_EQ(result.source, fs::canonical(source));
    EXPECT_EQ(result.target, dir / "o.docx");
    EXPECT_EQ(result.words, 5);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(result.state, ResultState::Ok);
    EXPECT_EQ(progress, (std::vector<int>{95, 100}));

    const Paragraphs expected = {
        {{"L", true}, {"a ", false}, {"infor", true}, {"mación", false}},
        {{"\t", false}, {"cr", true}, {"uza  ", false}, {"fron", true}, {"teras.", false}},
        {},
        {{"42 ", false}, {"añ", true}, {"os", false}},
        {},
    };
    EXPECT_EQ(read_runs(result.target), expected);
    expect_no_work_folder(dir.path());
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"o.docx", "s.txt"}));
}

// One rule for every route: a result with any warning is converted with
// warnings; one without stays converted.
TEST_F(Service, AnyWarningMakesAResultWithWarnings)
{
    const auto text = dir.write("a.txt", "La información");
    const auto markdown = dir.write("b.md", "# La información");
    const auto word = dir / "c.docx";
    test::write_raw_zip(word, test::minimal_docx("<w:p><w:r><w:t>La información</w:t></w:r></w:p><w:p><w:fldSimple "
                                                 "w:instr=\"PAGE\"><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>"));
    struct Case {
        fs::path source;
        const char* target;
        ResultState state;
    };
    fs::create_directory(dir / "out");
    const Case cases[] = {
        {text, "a.docx", ResultState::Ok},         {markdown, "b.docx", ResultState::Warnings},
        {markdown, "b.txt", ResultState::Warnings}, {text, "a.html", ResultState::Warnings},
        {text, "a.txt", ResultState::Warnings},    {word, "c2.docx", ResultState::Warnings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Result result = convert(c.source, dir / "out" / c.target);
        EXPECT_EQ(result.state, c.state);
        EXPECT_EQ(result.warnings.empty(), c.state == ResultState::Ok);
    }
}

TEST_F(Service, EmptyTextGivesOneEmptyParagraph)
{
    const Result result = convert(dir.write("e.txt", ""), dir / "o.docx");
    EXPECT_EQ(result.words, 0);
    EXPECT_EQ(result.state, ResultState::Ok);
    EXPECT_EQ(read_runs(result.target), Paragraphs{{}});
}

TEST_F(Service, WhitespaceIsPreservedInRunText)
{
    const Result result = convert(dir.write("s.txt", " a  "), dir / "o.docx");
    const ZipReader archive(result.target);
    const std::string xml = archive.read(*archive.find("word/document.xml"));
    EXPECT_NE(xml.find("<w:t xml:space=\"preserve\"> </w:t>"), std::string::npos);
    EXPECT_NE(xml.find("<w:t xml:space=\"preserve\">  </w:t>"), std::string::npos);
}

TEST_F(Service, MarkdownIsLiteralAndWarningsComeInOrder)
{
    const auto source = dir.write("n.md", "# Título\n*énfasis*\n");
    const Result docx = convert(source, dir / "o.docx");
    EXPECT_EQ(docx.warnings, std::vector<std::string>{MD_WARNING});
    EXPECT_EQ(read_runs(docx.target)[0], (std::vector<WordRun>{{"# ", false}, {"Tít", true}, {"ulo", false}}));

    const Result txt = convert(source, dir / "o.txt");
    EXPECT_EQ(txt.warnings, (std::vector<std::string>{MD_WARNING, TXT_WARNING}));
    EXPECT_EQ(test::read_file(txt.target), "# Título\n*énfasis*\n");
    EXPECT_EQ(txt.words, docx.words);
}

TEST_F(Service, PlainTextOutputHasNoByteOrderMarkAndUnixLineEnds)
{
    const Result result = convert(dir.write("s.txt", "\xEF\xBB\xBFuno\r\ndos\tdos\rtres"), dir / "o.txt");
    EXPECT_EQ(test::read_file(result.target), "uno\ndos\tdos\ntres");
    EXPECT_EQ(result.warnings, std::vector<std::string>{TXT_WARNING});
}

TEST_F(Service, TextSizeAndWordLimitsAtTheBoundary)
{
    std::string exact(1'048'576, ' ');
    exact[0] = 'a';
    EXPECT_NO_THROW(convert(dir.write("exact.txt", exact), dir / "exact.docx"));

    std::string words;
    for (int i = 0; i < 100'000; ++i) words += "a ";
    const Result result = convert(dir.write("max.txt", words), dir / "max.docx");
    EXPECT_EQ(result.words, 100'000);
    expect_refusal(dir.write("over.txt", words + "a"), dir / "over.docx", "El texto supera el límite de 100.000 palabras.");
}

TEST_F(Service, NameTakenBeforePublicationIsLeftAlone)
{
    const auto source = dir.write("s.txt", "hola");
    const auto target = dir / "o.docx";
    const auto intruder = [&](int value) {
        if (value == 95) dir.write("o.docx", "de otro");
    };
    try {
        convert(source, target, DEFAULT_OPTIONS, {}, intruder);
        ADD_FAILURE() << "converted";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "El destino acaba de crearse. Elige otro nombre.");
    }
    EXPECT_EQ(test::read_file(target), "de otro");
    expect_no_work_folder(dir.path());
}

TEST_F(Service, CancellationAtEveryTestLeavesNothing)
{
    const auto source = dir.write("s.txt", "uno\ndos\ntres\n");
    // Tests: before the work folder, one per line (4), after the route, before the link.
    for (int allowed = 0; allowed < 7; ++allowed) {
        SCOPED_TRACE(allowed);
        int calls = 0;
        expect_refusal(source, dir / "o.docx", CANCELLED_MESSAGE, {}, [&] { return calls++ >= allowed; });
        EXPECT_EQ(calls, allowed + 1);
    }
    int calls = 0;
    EXPECT_NO_THROW(convert(source, dir / "o.docx", DEFAULT_OPTIONS, [&] { return calls++ >= 7; }));
}

TEST_F(Service, CancellationAfterTheLinkHasNoEffect)
{
    const auto target = dir / "o.docx";
    const Result result = convert(dir.write("s.txt", "hola"), target, DEFAULT_OPTIONS,
                                  [&] { return fs::exists(target); });
    EXPECT_TRUE(fs::exists(result.target));
    expect_no_work_folder(dir.path());
}

TEST_F(Service, UnwritableTargetFolderIsAFileSystemError)
{
    const auto source = dir.write("s.txt", "hola");
    const fs::path folder = unwritable_folder(dir);
    // Told in Spanish by its cause; the system's own text is kept as the detail.
    try {
        convert(source, folder / "o-vorlin-test.docx");
        ADD_FAILURE() << "converted";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), geteuid() == 0
                                       ? "No se encontró el archivo o la carpeta. Puede que se haya movido o borrado."
                                       : "No hay permiso para usar el archivo o la carpeta. Comprueba los permisos.");
        EXPECT_NE(error.detail().find("work folder"), std::string::npos) << error.detail();
    }
    EXPECT_FALSE(fs::exists(folder / "o-vorlin-test.docx"));
    EXPECT_EQ(test::read_file(source), "hola");
}

// Another run publishes under the free name first (a named target is then
// refused, NameTakenBeforePublicationIsLeftAlone): a batch into a folder
// takes the next free name and leaves the other file alone.
TEST_F(Service, ANameTakenWhileConvertingGoesToTheNextFreeNameInABatch)
{
    const fs::path source = dir.write("informe.txt", "La información");
    fs::create_directory(dir / "out");
    const auto intruder = [&](int value) {
        if (value == 95) dir.write("out/informe_vorlin.docx", "de otro");
    };
    const BatchResult batch = convert_batch({source}, dir / "out", ".docx", DEFAULT_OPTIONS, {}, intruder);
    ASSERT_EQ(batch.completed.size(), 1u);
    EXPECT_TRUE(batch.errors.empty());
    EXPECT_EQ(batch.completed[0].target, dir / "out" / "informe_vorlin_2.docx");
    EXPECT_EQ(test::read_file(dir / "out" / "informe_vorlin.docx"), "de otro");
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "informe_vorlin_2.docx"));
    expect_no_work_folder(dir / "out");
}

TEST(Paths, OutputExtensionAndAvailableTarget)
{
    EXPECT_EQ(output_extension("a.TXT", ".original"), ".docx");
    EXPECT_EQ(output_extension("a.md", ".original"), ".docx");
    EXPECT_EQ(output_extension("a.PDF", ".original"), ".pdf");
    EXPECT_EQ(output_extension("a.Docx", ".original"), ".docx");
    EXPECT_EQ(output_extension("a.pdf", ".txt"), ".txt");

    test::TempDir dir;
    EXPECT_EQ(available_target(dir.path(), "x/informe.docx", ".docx"), dir / "informe_vorlin.docx");
    dir.write("informe_vorlin.docx", "");
    fs::create_symlink(dir / "nada", dir / "informe_vorlin_2.docx"); // a broken link takes a name too
    EXPECT_EQ(available_target(dir.path(), "informe.docx", ".docx"), dir / "informe_vorlin_3.docx");
    EXPECT_EQ(available_target(dir.path(), "informe.tar.gz", ".txt"), dir / "informe.tar_vorlin.txt");
}

TEST(ConvertBatch, FreeNamesFailuresAndProgress)
{
    test::TempDir in;
    test::TempDir out;
    out.write("informe_vorlin.docx", "no tocar");
    const std::vector<fs::path> sources = {in.write("informe.txt", "uno"), in / "falta.txt",
                                           in.write("informe.md", "dos")};
    std::vector<int> progress;
    const BatchResult batch = convert_batch(sources, out.path(), ".original", DEFAULT_OPTIONS, {},
                                            [&](int v) { progress.push_back(v); });
    ASSERT_EQ(batch.completed.size(), 2u);
    EXPECT_EQ(batch.completed[0].target, out / "informe_vorlin_2.docx");
    EXPECT_EQ(batch.completed[1].target, out / "informe_vorlin_3.docx");
    ASSERT_EQ(batch.errors.size(), 1u);
    EXPECT_EQ(batch.errors[0].first, in / "falta.txt");
    EXPECT_EQ(batch.errors[0].second, "El archivo no existe.");
    EXPECT_FALSE(batch.cancelled);
    EXPECT_EQ(progress, (std::vector<int>{31, 33, 98, 100}));
    EXPECT_EQ(test::read_file(out / "informe_vorlin.docx"), "no tocar");
}

TEST_F(Service, BatchCancellationKeepsFinishedResults)
{
    std::vector<fs::path> sources;
    for (int i = 0; i < 5; ++i) sources.push_back(dir.write("s" + std::to_string(i) + ".txt", "hola"));
    const auto out = dir / "out";
    fs::create_directory(out);
    const auto published = [&] {
        return std::count_if(fs::directory_iterator(out), fs::directory_iterator(),
                             [](const auto& e) { return !e.path().filename().string().starts_with("."); });
    };
    const BatchResult batch = convert_batch(sources, out, ".txt", DEFAULT_OPTIONS, [&] { return published() >= 2; });
    EXPECT_TRUE(batch.cancelled);
    EXPECT_EQ(batch.completed.size(), 2u);
    EXPECT_TRUE(batch.errors.empty());
    EXPECT_EQ(published(), 2);
    expect_no_work_folder(out);
}

TEST(ConvertBatch, EveryErrorKindIsRecordedPerDocument)
{
    test::TempDir dir;
    const auto source = dir.write("a.txt", "hola");
    BatchResult batch = convert_batch({source, source}, dir / "nowhere", ".rtf");
    ASSERT_EQ(batch.errors.size(), 2u);
    EXPECT_EQ(batch.errors[0].second, "Elige una salida .docx, .epub, .odt, .fodt, .pdf, .html o .txt.");
    EXPECT_TRUE(batch.completed.empty());

    // A work folder that cannot be created is a file-system error, told by
    // its cause in Spanish (never the library's text); the batch goes on
    // with the next document.
    const fs::path folder = unwritable_folder(dir);
    batch = convert_batch({source, dir / "missing.txt"}, folder);
    ASSERT_EQ(batch.errors.size(), 2u);
    EXPECT_EQ(batch.errors[0].first, source);
    EXPECT_EQ(batch.errors[0].second,
              geteuid() == 0 ? "No se encontró el archivo o la carpeta. Puede que se haya movido o borrado."
                             : "No hay permiso para usar el archivo o la carpeta. Comprueba los permisos.");
    EXPECT_EQ(batch.errors[1].second, "El archivo no existe.");
}

TEST_F(Service, PlainTextOutputOfBreaksTablesAndTextBoxes)
{
    const auto prepared = dir / "p.docx";
    test::write_raw_zip(prepared, test::minimal_docx(
        "<w:p><w:r><w:t>uno</w:t><w:br/><w:t>dos</w:t><w:pict><w:txbxContent><w:p><w:r><w:t>caja</w:t></w:r></w:p>"
        "</w:txbxContent></w:pict></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>celda</w:t></w:r></w:p></w:tc></w:tr>"
        "</w:tbl><w:p/>"));
    write_plain_text(prepared, dir / "o.txt");
    const std::string n = LINE_END;
    EXPECT_EQ(test::read_file(dir / "o.txt"), "uno" + n + "dos" + n + "caja" + n + "celda" + n);
}

} // namespace
} // namespace vorlin

namespace vorlin {
namespace {

TEST(ConvertBatch, AnUnexpectedFailureIsRecordedAndTheBatchGoesOn)
{
    // The PDF's worker (the fake one of these tests) writes a report that is
    // no JSON: a library's failure, recorded against that document only.
    test::TempDir in;
    test::TempDir out;
    const std::vector<fs::path> sources = {in.write("garbage.pdf", "%PDF-1.4"), in.write("b.txt", "hola")};
    const BatchResult batch = convert_batch(sources, out.path(), ".docx");
    ASSERT_EQ(batch.errors.size(), 1u);
    EXPECT_EQ(batch.errors[0].first, sources[0]);
    EXPECT_EQ(batch.errors[0].second, "No se pudo procesar el documento.");
    ASSERT_EQ(batch.completed.size(), 1u);
    EXPECT_EQ(batch.completed[0].source, fs::canonical(sources[1]));
}

TEST(Convert, AResultWhoseWorkFolderCannotBeRemovedIsConvertedWithAWarning)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hold the work folder with a mount";
    test::TempDir dir;
    const fs::path source = dir.write("s.txt", "hola mundo");
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const fs::path empty = dir / "vacia";
    fs::create_directory(empty);
    fs::path held;
    // Asked while the work folder exists: a mount inside it makes it
    // impossible to remove once the result is published.
    const CancelPredicate hold = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(out, ec)) {
            if (!held.empty() || !entry.path().filename().string().starts_with(".vorlin-")) continue;
            held = entry.path() / "ocupada";
            fs::create_directory(held);
            if (::mount(empty.c_str(), held.c_str(), nullptr, MS_BIND, nullptr) != 0) held = fs::path("-");
        }
        return false;
    };
    const Result result = convert(source, out / "r.docx", DEFAULT_OPTIONS, hold);
    if (held == "-") GTEST_SKIP() << "bind mounts are not available";
    ::umount2(held.c_str(), MNT_DETACH);
    EXPECT_TRUE(fs::exists(out / "r.docx"));
    EXPECT_EQ(result.state, ResultState::Warnings);
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(result.warnings.back().rfind("El resultado se guardó, pero no se pudo borrar la carpeta de trabajo «.vorlin-", 0),
              0u)
        << result.warnings.back();
    fs::remove_all(held.parent_path());
}

} // namespace
} // namespace vorlin


namespace vorlin {
namespace {

// A work folder as another conversion left it in the destination folder.
fs::path left_work_folder(const fs::path& parent, const std::string& name, long pid, const std::string& host)
{
    const fs::path folder = parent / name;
    fs::create_directory(folder);
    nlohmann::ordered_json owner = {{"app", "VorlinReader-Work"}, {"pid", pid}, {"created", 0.0}};
    if (!host.empty()) owner["host"] = host;
    std::ofstream(folder / "owner.json", std::ios::binary) << owner.dump();
    std::ofstream(folder / "converted.docx", std::ios::binary) << "medio escrito";
    return folder;
}

TEST(Convert, WorkFoldersOfKilledConversionsAreRemovedByTheNextOne)
{
    test::TempDir dir;
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    long dead = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> dead;
    ++dead; // no process can have it
    const fs::path killed = left_work_folder(dir.path(), ".vorlin-killed", dead, name);
    const fs::path older = left_work_folder(dir.path(), ".vorlin-older", dead, "");
    const fs::path running = left_work_folder(dir.path(), ".vorlin-running", long(getpid()), name);
    const fs::path other_host = left_work_folder(dir.path(), ".vorlin-share", dead, "otro-equipo");
    fs::create_directory(dir / ".vorlin-unmarked");

    convert(dir.write("a.txt", "hola"), dir / "a.docx");
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(other_host)); // another machine's, on a shared folder
    EXPECT_TRUE(fs::exists(dir / ".vorlin-unmarked"));
}

} // namespace
} // namespace vorlin

namespace vorlin {
namespace {

// A text box as Word stores it: the drawing in mc:Choice, the legacy picture
// in mc:Fallback, each holding the same paragraph.
std::string text_box(const std::string& text)
{
    const std::string box = "<w:txbxContent><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:txbxContent>";
    return "<w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
           "<mc:Choice Requires=\"wps\"><w:drawing><wps:txbx xmlns:wps=\"urn:wps\">" + box +
           "</wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox xmlns:v=\"urn:v\">" + box +
           "</v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

TEST(Convert, TextBoxesAreReadAndCountedOnceAndEmphasisedInBothForms)
{
    test::TempDir dir;
    const fs::path source = dir / "caja.docx";
    test::write_raw_zip(source, test::minimal_docx("<w:p><w:r><w:t>Antes </w:t></w:r>" + text_box("Datos clave") +
                                                   "</w:p>"));
    const Result text = convert(source, dir / "caja.txt");
    const std::string n = LINE_END;
    EXPECT_EQ(test::read_file(text.target), "Antes " + n + "Datos clave");
    EXPECT_EQ(text.words, 3); // Antes, Datos, clave: what a reader sees
    const Result word = convert(source, dir / "caja_vorlin.docx");
    EXPECT_EQ(word.words, 3);
    EXPECT_EQ(read_preview(source), U"Antes \nDatos clave");

    // Both forms carry the emphasis, whichever a reader shows.
    const test::Paragraphs paragraphs = test::read_runs(word.target);
    ASSERT_EQ(paragraphs.size(), 3u);
    for (std::size_t i : {1u, 2u}) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(paragraphs[i].empty());
        EXPECT_TRUE(paragraphs[i][0].bold);
        EXPECT_EQ(paragraphs[i][0].text, "Da");
    }
}

// A book's words are the same whatever it becomes; an EPUB result is made
// from a book only; the preview reads the book's text in reading order.
TEST_F(Service, ABookGoesToEveryFormatWithTheSameWords)
{
    test::BookSpec spec;
    spec.documents = {{"b.xhtml", test::xhtml("<h1>Dos</h1><p>tres <em>cuatro</em></p>")},
                      {"a.xhtml", test::xhtml("<p>Uno&#173;dos</p><script>nada()</script>")}};
    const fs::path source = dir / "libro.epub";
    test::write_raw_zip(source, test::book(spec));
    for (const char* target : {"l.epub", "l.docx", "l.html", "l.txt", "l.pdf"}) {
        const Result result = convert(source, dir / target);
        EXPECT_EQ(result.words, 4) << target;
        EXPECT_TRUE(fs::exists(dir / target)) << target;
    }
    EXPECT_EQ(test::read_file(dir / "l.txt").rfind("Dos\ntres cuatro\nUnodos", 0), 0u) << test::read_file(dir / "l.txt");
    EXPECT_EQ(read_preview(source), U"Dos\ntres cuatro\nUnodos");
    // Headings stay headings.
    const std::string html = test::read_file(dir / "l.html");
    EXPECT_NE(html.find("<h1>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<h1>"), html.rfind("<h1>")) << "only the heading";
    EXPECT_EQ(output_extension(source, ".original"), ".epub");
    expect_refusal(dir.write("a.txt", "hola"), dir / "a.epub", "Solo un libro EPUB se puede guardar como EPUB.");
}

} // namespace
} // namespace vorlin
