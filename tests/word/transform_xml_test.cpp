#include "word/docx.h"

#include "core/utf8.h"
#include "support/address_cap.h"
#include "support/raw_zip.h"

#include <gtest/gtest.h>

namespace vorlin::docx {
namespace {

const std::string NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Adds no XML declaration, and binds only the w prefix, so a body that uses another prefix has to
// declare it itself.
std::string part(const std::string& body)
{
    return "<w:document xmlns:w=\"" + NS + "\"><w:body>" + body + "</w:body></w:document>";
}

// The body of the transformed part, as serialised.
std::string body_of(const std::string& data)
{
    // The first opening tag and the last closing tag bound the body, and 8 is the length of the
    // opening tag. Both are searched as literal text, so this works only for output that keeps the
    // w prefix and plain body tags.
    const auto open = data.find("<w:body>");
    const auto close = data.rfind("</w:body>");
    return data.substr(open + 8, close - open - 8);
}

std::string transform_body(const std::string& body, const Options& options = Options())
{
    return body_of(transform_xml(part(body), options).data);
}

// The properties of a bold run whose source run had none. Bold is set for ordinary and for complex
// scripts, with an explicit value in both elements.
const std::string B = "<w:rPr><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/></w:rPr>";

// A text element as the transformation writes it. A piece may begin or end with a space, such as
// "a " out of "La información", and without xml:space that space could be lost when the document
// is opened. Text is inserted as given, so markup characters must already be escaped.
std::string t(const std::string& text) { return "<w:t xml:space=\"preserve\">" + text + "</w:t>"; }

// Exact comparison of the markup, because a text comparison would not notice a lost property, a
// duplicated child or a bold element in the wrong place.
TEST(SplitRun, TheRulesOfSplitting)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // The schema for run properties fixes the order of its children: style, fonts, bold, then
    // italic. Bold therefore goes between w:rFonts and w:i, not at the end.
    const std::string fonts_i = "<w:rPr><w:rFonts w:ascii=\"A\"/><w:i/></w:rPr>";
    const std::string fonts_bold_i = "<w:rPr><w:rFonts w:ascii=\"A\"/><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/><w:i/></w:rPr>";
    // Worked example: "La información" gives four runs, L in bold, "a " plain, "infor" in bold and
    // "mación" plain, so the end of one word and the following space share a run. Letters are
    // counted across runs: in a word cut after "infor" the second run has nothing to embolden and
    // keeps its original form, without xml:space. A combining mark belongs to the letter before
    // it, so when "an" is followed by a run that starts with a tilde, the mark alone becomes a
    // bold run.
    const Case cases[] = {
        {"properties cloned, bold placed after the fonts",
         "<w:p><w:r>" + fonts_i + "<w:t>La información</w:t></w:r></w:p>",
         "<w:p><w:r>" + fonts_bold_i + t("L") + "</w:r><w:r>" + fonts_i + t("a ") + "</w:r><w:r>" + fonts_bold_i +
             t("infor") + "</w:r><w:r>" + fonts_i + t("mación") + "</w:r></w:p>"},
        {"a tab is a space and travels in the plain run",
         "<w:p><w:r><w:t>Hola</w:t><w:tab/><w:t>mundo</w:t></w:r></w:p>",
         "<w:p><w:r>" + B + t("Ho") + "</w:r><w:r>" + t("la") + "<w:tab/></w:r><w:r>" + B + t("mu") + "</w:r><w:r>" +
             t("ndo") + "</w:r></w:p>"},
        {"a run emphasised in full becomes one bold run",
         "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>y</w:t></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/><w:i/></w:rPr>" + t("y") + "</w:r></w:p>"},
        {"an explicit bold off becomes on in bold pieces only",
         "<w:p><w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t>año</w:t></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/></w:rPr>" + t("añ") +
             "</w:r><w:r><w:rPr><w:b w:val=\"0\"/></w:rPr>" + t("o") + "</w:r></w:p>"},
        {"a bare w:b gains its value; w:bCs follows it",
         "<w:p><w:r><w:rPr><w:rStyle w:val=\"S\"/><w:b/><w:sz w:val=\"20\"/></w:rPr><w:t>x</w:t></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:rStyle w:val=\"S\"/><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/><w:sz w:val=\"20\"/></w:rPr>" +
             t("x") + "</w:r></w:p>"},
        {"style only: bold right after it",
         "<w:p><w:r><w:rPr><w:rStyle w:val=\"S\"/></w:rPr><w:t>x</w:t></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:rStyle w:val=\"S\"/><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/></w:rPr>" + t("x") +
             "</w:r></w:p>"},
        {"run attributes are copied to every new run",
         "<w:p><w:r w:rsidR=\"00A1\"><w:t>ab</w:t></w:r></w:p>",
         "<w:p><w:r w:rsidR=\"00A1\">" + B + t("a") + "</w:r><w:r w:rsidR=\"00A1\">" + t("b") + "</w:r></w:p>"},
        {"non-text children appear once, in place, in plain runs",
         "<w:p><w:r><w:t>ab</w:t><w:br/><w:footnoteReference w:id=\"1\"/><w:drawing><x/></w:drawing>"
         "<w:t>cd</w:t></w:r></w:p>",
         "<w:p><w:r>" + B + t("a") + "</w:r><w:r>" + t("b") +
             "<w:br/><w:footnoteReference w:id=\"1\"/><w:drawing><x/></w:drawing></w:r><w:r>" + B + t("c") +
             "</w:r><w:r>" + t("d") + "</w:r></w:p>"},
        {"runs without emphasis keep their exact form",
         "<w:p><w:r><w:t>1</w:t></w:r><w:r w:x=\"1\"><w:rPr><w:i/></w:rPr><w:tab/></w:r><w:r/></w:p>",
         "<w:p><w:r><w:t>1</w:t></w:r><w:r w:x=\"1\"><w:rPr><w:i/></w:rPr><w:tab/></w:r><w:r/></w:p>"},
        {"a word across two runs: the first bold, the second untouched",
         "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>infor</w:t></w:r><w:r><w:t>mación</w:t></w:r></w:p>",
         "<w:p><w:r><w:rPr><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/><w:i/></w:rPr>" + t("infor") +
             "</w:r><w:r><w:t>mación</w:t></w:r></w:p>"},
        {"a combining mark in the next run stays with its letter",
         "<w:p><w:r><w:t>an</w:t></w:r><w:r><w:t>\xCC\x83o</w:t></w:r></w:p>",
         "<w:p><w:r>" + B + t("an") + "</w:r><w:r>" + B + t("\xCC\x83") + "</w:r><w:r>" + t("o") + "</w:r></w:p>"},
        {"white space between children and after the run is kept",
         "<w:p>\n <w:r>\n  <w:br/>\n  <w:t>ab</w:t>\n </w:r>\n</w:p>",
         "<w:p>\n <w:r><w:br/>\n  </w:r><w:r>" + B + t("a") + "</w:r><w:r>" + t("b") + "</w:r>\n</w:p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transform_body(c.in), c.out);
    }
}

TEST(TransformXml, ParagraphsSplitFromTheirBytesMatchTheTree)
{
    // A paragraph in the serialiser's own form is split straight from its
    // bytes; one space before its '>' sends the same paragraph through the
    // tree, which writes it back without that space. Both must agree.
    const std::string mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
    const char* const cases[] = {
        "<w:r><w:rPr><w:b w:val=\"0\"/><w:bCs w:val=\"false\"/></w:rPr><w:t>tal vez</w:t></w:r>",
        "<w:r><w:rPr><w:bCs/><w:rStyle w:val=\"X\"/><w:i/></w:rPr><w:t>otra cosa</w:t></w:r>",
        "<w:r><w:rPr><w:rFonts w:ascii=\"A\"/><o:glow o:r=\"1\"/><w:b/></w:rPr><w:t>de nuevo</w:t></w:r>",
        "<w:r><w:rPr><w:b val=\"0\" w:x=\"1\"/></w:rPr><w:t>sin prefijo</w:t></w:r>",
        "<w:r><w:rPr><w:b><w:x/></w:b></w:rPr><w:t>con hijos</w:t></w:r>",
        "<w:r><w:rPr/><w:t>propiedades vac\xC3\xAD" "as</w:t></w:r>",
        "<w:r><w:rPr>\n  <w:i/>\n  <w:sz w:val=\"24\"/>\n</w:rPr><w:t>con blancos</w:t></w:r>",
        "<w:r><w:t/><w:t xml:space=\"default\">espacio por defecto</w:t></w:r>",
        "<w:r w:rsidR=\"1\"><w:t o:a=\"1\" xml:space=\"preserve\" o:b=\"2\"> atributos del texto </w:t></w:r>",
        "<w:r>\n  <w:tab/>\n  <w:t>Hola</w:t>\n  <w:br/>\n  <w:t>mundo</w:t>\n</w:r>",
        "<w:r><w:t>a &amp; b &lt;c&gt; \"d\" 'e'\tf</w:t></w:r>",
        "<w:r><w:t>palabra</w:t><w:rPr><w:i/></w:rPr><w:t>tard\xC3\xAD" "a</w:t></w:r>",
        "<w:hyperlink o:id=\"1\"><w:r><w:t>enlace largo</w:t></w:r></w:hyperlink><w:proofErr/><w:r><w:t>y m\xC3\xA1s</w:t></w:r>",
        "<v:r><w:rPr><w:i/></w:rPr><v:t>otro prefijo</v:t></v:r>",
        "<mc:AlternateContent><mc:Choice><w:r><w:t>elegido</w:t></w:r></mc:Choice><mc:Fallback><w:r><w:t>resto</w:t>"
        "</w:r></mc:Fallback></mc:AlternateContent>",
    };
    const std::string head = "<w:document xmlns:w=\"" + NS + "\" xmlns:v=\"" + NS + "\" xmlns:o=\"urn:o\" xmlns:mc=\"" +
                             mc + "\"><w:body>";
    for (const char* body : cases) {
        SCOPED_TRACE(body);
        const std::string plain = head + "<w:p w:rsidR=\"00AB\">" + body + "</w:p></w:body></w:document>";
        const std::string tree = head + "<w:p w:rsidR=\"00AB\" >" + body + "</w:p></w:body></w:document>";
        const TransformedPart from_bytes = transform_xml(plain, Options());
        const TransformedPart from_tree = transform_xml(tree, Options());
        EXPECT_NE(from_bytes.data, plain);
        EXPECT_EQ(from_bytes.data, from_tree.data);
        EXPECT_EQ(from_bytes.words, from_tree.words);
    }
}

TEST(TransformXml, SkipsFieldRevisionAndContentControlParagraphs)
{
    // Placed before and after the paragraphs of each case. It shows that skipping ends where it
    // should: a field or revision state that leaked past its paragraph would silence the second
    // copy.
    const std::string plain = "<w:p><w:r><w:t>texto</w:t></w:r></w:p>";
    struct Case {
        const char* name;
        std::string paragraphs; // every paragraph here must be skipped
        // Counts paragraphs at any depth, so a paragraph inside a text box adds one besides the
        // paragraph that holds the box.
        int skipped;
    };
    // How the larger counts arise: a complex field skips the paragraph where it begins, the one
    // where it ends and the one between, 3. Two boxes, each written as drawing and as fallback,
    // are four paragraphs plus their holder, 5. With a table in a box, the cell, its neighbour and
    // the holder make 3. In the nested boxes fuera, medio, dentro and vecino make 4, although the
    // revision is only in dentro: the holder is skipped as a unit, and so is everything below it.
    const Case cases[] = {
        {"simple field", "<w:p><w:fldSimple w:instr=\"PAGE\"><w:r><w:t>1</w:t></w:r></w:fldSimple><w:r><w:t>pág</w:t></w:r></w:p>", 1},
        {"complex field across paragraphs",
         "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>TOC</w:instrText></w:r>"
         "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>uno</w:t></w:r></w:p>"
         "<w:p><w:r><w:t>dos</w:t></w:r></w:p>"
         "<w:p><w:r><w:t>tres</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
         3},
        {"insertion", "<w:p><w:ins><w:r><w:t>nuevo</w:t></w:r></w:ins></w:p>", 1},
        {"deletion", "<w:p><w:del><w:r><w:delText>viejo</w:delText></w:r></w:del><w:r><w:t>resto</w:t></w:r></w:p>", 1},
        {"revision on the paragraph mark",
         "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>marca</w:t></w:r></w:p>", 1},
        {"inside a content control", "<w:sdt><w:sdtContent><w:p><w:r><w:t>control</w:t></w:r></w:p></w:sdtContent></w:sdt>", 1},
        {"a text box whose content has a field",
         "<w:p><w:r><w:t>caja</w:t><w:pict><w:txbxContent><w:p><w:fldSimple w:instr=\"DATE\"/>"
         "<w:r><w:t>hoy</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>",
         2},
        // A holder is left whole: its own runs and every box it holds, the
        // boxes without a field too, in the drawing and in the fallback.
        {"a holder of two text boxes in both forms, one with a field",
         "<w:p><w:r><w:t>antes</w:t></w:r><w:r><mc:AlternateContent "
         "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><mc:Choice Requires=\"wps\">"
         "<w:drawing><w:txbxContent><w:p><w:r><w:t>Fecha: </w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/>"
         "</w:r><w:r><w:instrText> SAVEDATE </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
         "</w:p></w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent><w:p><w:r>"
         "<w:t>Fecha: </w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> SAVEDATE "
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p></w:txbxContent></w:pict>"
         "</mc:Fallback></mc:AlternateContent></w:r><w:r><mc:AlternateContent "
         "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><mc:Choice Requires=\"wps\">"
         "<w:drawing><w:txbxContent><w:p><w:r><w:t>Usando el procesador</w:t></w:r></w:p></w:txbxContent>"
         "</w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent><w:p><w:r><w:t>Usando el procesador</w:t>"
         "</w:r></w:p></w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>"
         "<w:r><w:t>después</w:t></w:r></w:p>",
         5},
        {"a table cell inside a text box holds the field",
         "<w:p><w:r><w:t>caja</w:t><w:pict><w:txbxContent><w:tbl><w:tr><w:tc><w:p><w:fldSimple w:instr=\"PAGE\"/>"
         "<w:r><w:t>celda</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>otra</w:t></w:r></w:p>"
         "</w:txbxContent></w:pict></w:r></w:p>",
         3},
        {"nested text boxes, the inner one with a field",
         "<w:p><w:r><w:t>fuera</w:t><w:pict><w:txbxContent><w:p><w:r><w:t>medio</w:t><w:pict><w:txbxContent>"
         "<w:p><w:ins><w:r><w:t>dentro</w:t></w:r></w:ins></w:p></w:txbxContent></w:pict></w:r></w:p>"
         "<w:p><w:r><w:t>vecino</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One part for the whole case, so that the state left by the skipped paragraphs meets the
        // plain paragraph after them.
        const TransformedPart result = transform_xml(part(plain + c.paragraphs + plain), Options());
        EXPECT_EQ(result.skipped, c.skipped);
        // One word from each plain copy; words in skipped paragraphs do not count.
        EXPECT_EQ(result.words, 2);
        // Skipped paragraphs come out byte for byte.
        EXPECT_NE(body_of(result.data).find(c.paragraphs), std::string::npos) << body_of(result.data);
    }
}

TEST(TransformXml, FieldWithoutEndSkipsTheRestOfThePart)
{
    const TransformedPart result = transform_xml(
        part("<w:p><w:r><w:t>antes</w:t></w:r></w:p><w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p>"
             "<w:p><w:r><w:t>después</w:t></w:r></w:p><w:p><w:r><w:t>final</w:t></w:r></w:p>"),
        Options());
    // The paragraph that opens the field and the two after it. With no end mark there is no point
    // at which the text is known to lie outside the field again, so the part is finished without
    // an error and the rest is left alone.
    EXPECT_EQ(result.skipped, 3);
    EXPECT_EQ(result.words, 1);
}

TEST(TransformXml, TextBoxesInBothFormsAreEmphasised)
{
    // The same box is stored twice, as a drawing for programs that understand wps and as a picture
    // for those that do not. The holder also has a word of its own after the box, so its run must
    // be split around content that is itself changed.
    const std::string body =
        "<w:p><w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
        "<mc:Choice Requires=\"wps\"><w:drawing><wps:txbx xmlns:wps=\"urn:wps\"><w:txbxContent><w:p><w:r><w:t>caja</w:t>"
        "</w:r></w:p></w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox "
        "xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:txbxContent><w:p><w:r><w:t>caja</w:t></w:r></w:p>"
        "</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent><w:t>fuera</w:t></w:r></w:p>";
    const TransformedPart result = transform_xml(part(body), Options());
    EXPECT_EQ(result.words, 2); // caja and fuera: the box counts once, as a reader sees it
    const std::string out = body_of(result.data);
    // Both copies of the box, carried inside the plain run of the split holder.
    std::size_t boxes = 0;
    // Starting again one character after each match counts further copies and ends the loop when
    // find returns npos.
    for (std::size_t at = 0; (at = out.find(B + t("ca"), at)) != std::string::npos; ++at) ++boxes;
    EXPECT_EQ(boxes, 2u) << out;
    EXPECT_NE(out.find(B + t("fu")), std::string::npos);
    // Neither copy may keep its unsplit text, or a program using that form would show the box
    // without emphasis.
    EXPECT_EQ(out.find("<w:t>caja</w:t>"), std::string::npos);
}

TEST(TransformXml, UntouchedBytesStayAndPrefixesAreKept)
{
    // The declaration, the comment, the root's declarations (used or not),
    // and a paragraph without words stay byte for byte, quotes and spaces
    // included; only the paragraph emphasis changes is written anew.
    const std::string head = "<?xml version='1.0' encoding=\"UTF-8\"?>\r\n<!-- antes -->\r\n"
                             "<x:document xmlns:x=\"" + NS + "\" xmlns:unused='urn:u' ><x:body >"
                             "<x:p ><x:r><x:t> </x:t></x:r></x:p >";
    // Spaces around the equals sign and single quotes are legal but unusual; a general serialiser
    // would normalise them, so they reveal whether the tail was copied or written again.
    const std::string tail = "<x:sectPr x:a = 'b'/></x:body></x:document>\n";
    // The text reads "Hola & <adiós>" once parsed. Words are found in that decoded text, not in
    // the escaped source.
    const std::string source = head + "<x:p><x:r><x:t>Hola &amp; &lt;adi&#xF3;s&gt;</x:t></x:r></x:p>" + tail;
    const std::string out = transform_xml(source, Options()).data;
    // The new elements use the prefix x of the source, since w is not declared here. The ampersand
    // and the angle brackets are escaped again on writing, while the numeric reference for ó comes
    // out as the letter itself.
    EXPECT_EQ(out, head + "<x:p>"
                   "<x:r><x:rPr><x:b x:val=\"1\"/><x:bCs x:val=\"1\"/></x:rPr><x:t xml:space=\"preserve\">Ho</x:t></x:r>"
                   "<x:r><x:t xml:space=\"preserve\">la &amp; &lt;</x:t></x:r>"
                   "<x:r><x:rPr><x:b x:val=\"1\"/><x:bCs x:val=\"1\"/></x:rPr><x:t xml:space=\"preserve\">ad</x:t></x:r>"
                   "<x:r><x:t xml:space=\"preserve\">iós&gt;</x:t></x:r></x:p>" + tail);
}

TEST(TransformXml, ParagraphsReadAloneKeepTheirContext)
{
    // Each paragraph is parsed alone: what its ancestors say must still
    // hold. A default namespace, a prefix declared between the root and the
    // paragraph, a content control around it, a fallback beside a choice,
    // and a field opened in one paragraph and closed in a later one.
    const std::string mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
    // Like part, but with a declaration and with mc bound on the root, far from the paragraphs
    // that use it.
    const auto doc = [&](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" + NS +
               "\" xmlns:mc=\"" + mc + "\"><w:body>" + body + "</w:body></w:document>";
    };
    struct Case {
        const char* name;
        std::string body;
        std::int64_t words;
        std::int64_t skipped;
    };
    // The last numbers are words and skipped paragraphs. Namespaces alone must not prevent
    // emphasis: whether the name is p with a default namespace or q:p with a prefix declared on
    // the table, the word counts. A content control or an insertion around the paragraph must
    // prevent it, although the paragraph itself shows no sign of either. The field case skips the
    // opening paragraph, dentro and the closing one, and fuera is converted again. A fallback
    // counts its words only when there is no choice beside it.
    const Case cases[] = {
        {"default namespace", "<p xmlns=\"" + NS + "\"><r><t>hola</t></r></p>", 1, 0},
        {"prefix from a table", "<w:tbl xmlns:q=\"" + NS + "\"><w:tr><w:tc><q:p><q:r><q:t>hola</q:t></q:r></q:p>"
                                "</w:tc></w:tr></w:tbl>", 1, 0},
        {"inside a content control", "<w:sdt><w:sdtContent><w:p><w:r><w:t>hola</w:t></w:r></w:p></w:sdtContent>"
                                     "</w:sdt>", 0, 1},
        {"inside an insertion", "<w:ins><w:p><w:r><w:t>hola</w:t></w:r></w:p></w:ins>", 0, 1},
        {"field across paragraphs", "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p>"
                                    "<w:p><w:r><w:t>dentro</w:t></w:r></w:p>"
                                    "<w:p><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"
                                    "<w:p><w:r><w:t>fuera</w:t></w:r></w:p>", 1, 3},
        {"fallback beside a choice", "<mc:AlternateContent><mc:Choice Requires=\"x\"><w:p><w:r><w:t>uno</w:t></w:r>"
                                     "</w:p></mc:Choice><mc:Fallback><w:p><w:r><w:t>uno</w:t></w:r></w:p>"
                                     "</mc:Fallback></mc:AlternateContent>", 1, 0},
        {"fallback alone", "<mc:AlternateContent><mc:Fallback><w:p><w:r><w:t>uno</w:t></w:r></w:p></mc:Fallback>"
                           "</mc:AlternateContent>", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransformedPart result = transform_xml(doc(c.body), Options());
        EXPECT_EQ(result.words, c.words);
        EXPECT_EQ(result.skipped, c.skipped);
        // The result parses, and its text is the source's.
        const XmlTree before = parse_xml(doc(c.body));
        const XmlTree after = parse_xml(result.data);
        // Compared after parsing, since the markup is meant to differ. Splitting may add runs, but
        // it must not drop, repeat or reorder a character.
        EXPECT_EQ(text_content(before.root), text_content(after.root));
    }
    // Both copies of a fallback's text are emphasised all the same.
    const std::string out = transform_xml(doc(cases[5].body), Options()).data;
    // The index 5 stands for "fallback beside a choice", so a case inserted before it would shift
    // what is tested here. The word count of that case is 1, which alone does not show that the
    // fallback was changed too.
    EXPECT_EQ(out.find("<w:t>uno</w:t>"), std::string::npos) << out;
}

TEST(TransformXml, PartsInOtherEncodingsAreWrittenAsUtf8)
{
    // The byte F3 is ó in ISO-8859-1 but is not valid UTF-8 in this place, so the declared
    // encoding has to be honoured on reading.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><w:document xmlns:w=\"" + NS +
                               "\"><w:body><w:p><w:r><w:t>canci\xF3n</w:t></w:r></w:p></w:body></w:document>";
    const TransformedPart result = transform_xml(latin1, Options());
    EXPECT_EQ(result.words, 1);
    // The original declaration cannot be kept as it was: it would name an encoding that the
    // written bytes no longer use.
    EXPECT_TRUE(result.data.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    EXPECT_NE(result.data.find(B + t("can") + "</w:r><w:r>" + t("ción")), std::string::npos) << result.data;
    // A byte-order mark stays where it was.
    const std::string marked = "\xEF\xBB\xBF" + part("<w:p><w:r><w:t>hola</w:t></w:r></w:p>");
    const std::string out = transform_xml(marked, Options()).data;
    // The root follows the mark directly, so no declaration is added to a part that came without
    // one.
    EXPECT_TRUE(out.starts_with("\xEF\xBB\xBF<w:document")) << out;
    EXPECT_NE(out.find(B + t("ho")), std::string::npos) << out;
}

TEST(TransformXml, NamespacesDeclaredOnTheRunAreCopiedNotDangling)
{
    // The prefix v is declared on the run and used by one of its attributes and by the shape
    // inside it. After the split both runs carry the attribute and the second one the shape, so
    // both need the declaration; with it on the first run alone the second would not be well
    // formed with regard to namespaces.
    const std::string body = "<w:p><w:r xmlns:v=\"urn:v\" v:a=\"1\"><w:t>ab</w:t><w:pict><v:shape/></w:pict></w:r></w:p>";
    EXPECT_EQ(transform_body(body),
              "<w:p><w:r xmlns:v=\"urn:v\" v:a=\"1\">" + B + t("a") + "</w:r><w:r xmlns:v=\"urn:v\" v:a=\"1\">" +
                  t("b") + "<w:pict><v:shape/></w:pict></w:r></w:p>");
}

TEST(TransformXml, ARunInsideAnotherRunsPropertiesGoesWithItsHolder)
{
    // Splitting the outer run frees the inner one with it; the new runs carry
    // their copies of the properties, the inner run among them as it stood.
    const std::string inner = "<w:r w:val=\"false\"/>";
    const std::string body = "<w:p><w:r><w:rPr><w:i/>" + inner + "</w:rPr><w:t>ab</w:t></w:r></w:p>";
    EXPECT_EQ(transform_body(body), "<w:p><w:r><w:rPr><w:b w:val=\"1\"/><w:bCs w:val=\"1\"/><w:i/>" + inner +
                                        "</w:rPr>" + t("a") + "</w:r><w:r><w:rPr><w:i/>" + inner + "</w:rPr>" + t("b") +
                                        "</w:r></w:p>");
}

TEST(TransformXml, WordLimitPerPart)
{
    std::string words;
    for (int i = 0; i < 100'000; ++i) words += "a ";
    // Exactly 100,000 words are still accepted.
    EXPECT_EQ(transform_xml(part("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>"), Options()).words, 100'000);
    try {
        // The list ends in a space, so the additional letter forms word 100,001 and does not
        // lengthen the last one.
        transform_xml(part("<w:p><w:r><w:t>" + words + "a</w:t></w:r></w:p>"), Options());
        // Reached only if nothing was thrown; without it the test would pass when the limit is not
        // applied.
        ADD_FAILURE();
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "El documento supera el límite de 100.000 palabras por parte XML.");
    }
}

TEST(TransformXml, CopiesAreChargedToTheGrowthBudgetBeforeTheyAreMade)
{
    // Every new run copies the run's attributes, declarations and
    // properties, every new text element the w:t's attributes. Each case is a
    // part of about 1 MB that copies would take to gigabytes: refused before
    // copying, with little memory.
    test::cap_address_growth(std::size_t(200) << 20);
    const std::string big(1 << 20, 'x');
    std::string words;
    // Words of two letters are cut in two, a and "b ", so 20,000 of them need about 40,000 runs.
    // With 1 MB copied into each that would be some 40 GB.
    for (int i = 0; i < 20'000; ++i) words += "ab ";
    struct Case {
        const char* name;
        // Opening markup only. The loop closes the text element, the run and the paragraph in the
        // same way for the four cases.
        std::string run, t;
    };
    const Case cases[] = {
        {"run attribute", "<w:r w:rsidR=\"" + big + "\">", "<w:t>"},
        {"run namespace declaration", "<w:r xmlns:big=\"urn:" + big + "\">", "<w:t>"},
        {"text attribute", "<w:r>", "<w:t w:x=\"" + big + "\">"},
        {"properties", "<w:r><w:rPr><w:rFonts w:ascii=\"" + big + "\"/></w:rPr>", "<w:t>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The empty braces stand for no cancel predicate. The name given last appears in the
            // message, so that the user can tell which part grew too large.
            transform_xml(part("<w:p>" + c.run + c.t + words + "</w:t></w:r></w:p>"), Options(), {}, "word/footer3.xml");
            ADD_FAILURE() << "transformed";
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), "El documento es demasiado extenso para añadir el énfasis en Word (la parte "
                                       "«word/footer3.xml» superaría 64 MB).");
        }
    }
    // Heavy properties on a few words are fine: 2 KB copied 2,000 times.
    const std::string heavy = "<w:rPr><w:rFonts w:ascii=\"" + std::string(2000, 'F') + "\"/></w:rPr>";
    // Each word takes three characters with its space, so this keeps the first 1,000 words. They
    // give 2,000 runs, and 2,000 copies of about 2 KB come to some 4 MB, well below the 64 MB
    // allowed.
    words.resize(3 * 1'000);
    EXPECT_EQ(transform_xml(part("<w:p><w:r>" + heavy + "<w:t>" + words + "</w:t></w:r></w:p>"), Options()).words,
              1'000);
}

TEST(TransformXml, CancellationReachesEveryStage)
{
    // Whichever question is answered "yes" (in the scan, in a paragraph's
    // parse, between paragraphs, between words), the transformation stops.
    std::string words;
    for (int i = 0; i < 3000; ++i) words += "a ";
    // Assembled so that the different stages have work to do: a paragraph long enough for the
    // check between words to recur, an empty paragraph, and a stretch of white space between
    // paragraphs.
    const std::string data = part("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p><w:p/>" +
                                  std::string(2000, ' ') + "<w:p><w:r><w:t>b</w:t></w:r></w:p>");
    // A first run that answers no throughout counts how often the question is asked. The second
    // loop relies on the same input asking the same number of questions each time.
    int calls = 0;
    transform_xml(data, Options(), [&] {
        ++calls;
        return false;
    });
    ASSERT_GE(calls, 3 + 3); // three paragraphs; intervals 0, 1024 and 2048
    // Question k is the first to be answered yes, and later ones are too, so a stage that ignored
    // its own answer and finished anyway would be noticed at the last question at the latest.
    for (int k = 1; k <= calls; ++k) {
        // Counted afresh for each k, since the predicate compares against the questions of its own
        // run.
        int asked = 0;
        EXPECT_THROW(transform_xml(data, Options(), [&] { return ++asked >= k; }), Cancelled) << k;
    }
}

TEST(TransformXml, ParagraphTextIsUnchanged)
{
    // Combines what could disturb the text: a tab between two words, a run inside a hyperlink, and
    // leading and double spaces that xml:space protects.
    const std::string body = "<w:p><w:r><w:t>Hola</w:t><w:tab/><w:t>mundo</w:t></w:r><w:hyperlink><w:r><w:rPr><w:i/>"
                             "</w:rPr><w:t xml:space=\"preserve\"> enlace  largo</w:t></w:r></w:hyperlink></w:p>";
    const XmlTree before = parse_xml(part(body));
    const XmlTree after = parse_xml(transform_xml(part(body), Options()).data);
    // The comparison goes through paragraph_text on both sides, so it depends on the text that is
    // read and not on how many runs hold it.
    EXPECT_EQ(paragraph_text(all_paragraphs(before.root)[0]), paragraph_text(all_paragraphs(after.root)[0]));
}

} // namespace
} // namespace vorlin::docx
