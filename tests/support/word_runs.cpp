/*
 * Reads a Word file back into plain values that tests can compare. The archive is opened, its main
 * document parsed, and each paragraph's runs are turned into text and a bold flag.
 */
#include "support/word_runs.h"

#include "word/docx.h"

namespace vorlin::test {

bool is_bold(const xmlNode* run)
{
    for (const xmlNode* properties = run->children; properties; properties = properties->next) {
        if (!is_w(properties, "rPr")) continue;
        for (const xmlNode* b = properties->children; b; b = b->next) {
            if (!is_w(b, "b")) continue;
            // A w:b without a value means bold, hence the "1". The first w:b found decides; bold
            // that comes from a style is not seen here.
            const std::string value = w_attribute(b, "val").value_or("1");
            return value != "0" && value != "off" && value != "none" && value != "false";
        }
    }
    return false;
}

Paragraphs read_runs(const std::filesystem::path& docx)
{
    const ZipReader archive(docx);
    const XmlTree tree = docx::read_document(archive);
    Paragraphs out;
    for (const xmlNode* p : docx::all_paragraphs(tree.root)) {
        // Added before its runs are read, so a paragraph without runs still takes its place as an
        // empty list.
        auto& runs = out.emplace_back();
        for (const xmlNode* r : docx::paragraph_runs(p)) {
            std::string text;
            for (const xmlNode* c = r->children; c; c = c->next) {
                if (is_w(c, "t")) text += text_content(c);
                if (is_w(c, "tab")) text += "\t";
                // The comparison is made first, then the choice: a break without a type counts as
                // a line break.
                if (is_w(c, "br")) text += w_attribute(c, "type").value_or("") == "page" ? "\f" : "\n";
            }
            runs.push_back({text, is_bold(r)});
        }
    }
    return out;
}

} // namespace vorlin::test
