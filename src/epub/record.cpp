#include "epub/record.h"

#include "archive/xml.h"
#include "core/errors.h"
#include "core/limits.h"
#include "epub/book.h"
#include "epub/content.h"

#include <set>

namespace vorlin::epub {
namespace {

constexpr std::string_view ROOT = "vorlin-reader";
constexpr std::string_view VERSION = "1";

[[noreturn]] void damaged() { throw ConversionError(DAMAGED); }

bool named(const xmlNode* node, std::string_view local)
{
    return is_element(node) && reinterpret_cast<const char*>(node->name) == local;
}

} // namespace

std::string write_record(const Record& record)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!-- Vorlin Reader: las negritas de lectura de este libro son los elementos "
                      "<b class=\"" + record.mark_class + "\">; «Quitar énfasis» devuelve el libro original. -->\n"
                      "<" + std::string(ROOT) + " version=\"" + std::string(VERSION) + "\" marks=\"" +
                      record.mark_class + "\"" +
                      (record.source ? " source=\"" + source_file_text(*record.source) + "\"" : std::string()) +
                      ">\n";
    if (record.mimetype) out += "  " + kept_mimetype_element(*record.mimetype) + "\n";
    for (const KeptEntry& entry : record.entries) out += "  <entry kept=\"" + kept_entry_text(entry) + "\"/>\n";
    return out + "</" + std::string(ROOT) + ">\n";
}

Record read_record(std::string_view bytes)
{
    if (bytes.size() > MAX_RECORD) damaged();
    return reading_package(DAMAGED, [&] {
        const XmlTree tree = parse_xml(bytes);
        if (!named(tree.root, ROOT) || attribute(tree.root, "version") != std::string(VERSION)) damaged();
        Record record;
        record.mark_class = attribute(tree.root, "marks").value_or("");
        if (!is_mark_class(record.mark_class)) damaged();
        if (const std::optional<std::string> source = attribute(tree.root, "source"))
            record.source = read_source_file(*source, DAMAGED);
        std::set<std::string> kept;
        for (const xmlNode* child = tree.root->children; child; child = child->next) {
            if (!is_element(child)) continue;
            if (named(child, "entry")) {
                // One for each entry at most, never more than a book has.
                KeptEntry entry = read_kept_entry(attribute(child, "kept").value_or(""), DAMAGED);
                if (!kept.insert(entry.name()).second || kept.size() > MAX_ENTRIES) damaged();
                record.entries.push_back(std::move(entry));
                continue;
            }
            if (!named(child, "mimetype") || record.mimetype) damaged();
            record.mimetype = read_kept_mimetype(child, DAMAGED);
        }
        return record;
    });
}

} // namespace vorlin::epub
