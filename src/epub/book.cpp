#include "epub/book.h"

#include "core/errors.h"
#include "core/limits.h"
#include "archive/tree_walk.h"
#include "archive/xml.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

namespace vorlin::epub {
namespace {

constexpr std::string_view CONTAINER = "META-INF/container.xml";
constexpr std::string_view PACKAGE_TYPE = "application/oebps-package+xml";
constexpr std::string_view XHTML_TYPE = "application/xhtml+xml";
constexpr std::string_view SVG_TYPE = "image/svg+xml";
constexpr std::string_view MIMETYPE = "application/epub+zip";

[[noreturn]] void damaged() { throw ConversionError(DAMAGED); }

// The element's local name (any namespace).
bool named(const xmlNode* node, std::string_view local)
{
    return is_element(node) && reinterpret_cast<const char*>(node->name) == local;
}

// Every element below `root` named `local`, in document order.
void collect(xmlNode* root, std::string_view local, std::vector<xmlNode*>& out)
{
    if (!root) return;
    walk_tree(root, [&](xmlNode* node) {
        if (node != root && named(node, local)) out.push_back(node);
        return is_element(node);
    });
}

std::vector<xmlNode*> all(xmlNode* root, std::string_view local)
{
    std::vector<xmlNode*> out;
    collect(root, local, out);
    return out;
}

XmlTree parse_entry(const ZipReader& archive, std::string_view name)
{
    const ZipEntry* entry = archive.find(name);
    if (!entry || entry->size > MAX_XML) damaged();
    return reading_package(DAMAGED, [&] { return parse_xml(archive.read(*entry)); });
}


// Refuses protected books: rights or licence files, or any encrypted
// resource that is not an obfuscated font.
void refuse_protection(const ZipReader& archive)
{
    for (std::string_view name : {"META-INF/rights.xml", "META-INF/license.lcpl"})
        if (archive.find(name)) throw ConversionError(DRM);
    if (!archive.find("META-INF/encryption.xml")) return;
    const XmlTree encryption = parse_entry(archive, "META-INF/encryption.xml");
    for (xmlNode* data : all(encryption.root, "EncryptedData")) {
        const std::vector<xmlNode*> methods = all(data, "EncryptionMethod");
        const bool obfuscation = !methods.empty() && std::all_of(methods.begin(), methods.end(), [](xmlNode* method) {
            const std::string algorithm = attribute(method, "Algorithm").value_or("");
            return algorithm == IDPF_OBFUSCATION || algorithm == ADOBE_OBFUSCATION;
        });
        if (!obfuscation) throw ConversionError(DRM);
    }
}

// The record of a book of ours, or nothing for any other book. A record
// entry we cannot read makes the book damaged: whatever marks it holds
// could not be told from the author's.
std::optional<Record> read_our_record(const ZipReader& archive)
{
    const ZipEntry* entry = archive.find(RECORD);
    if (!entry) return std::nullopt;
    if (entry->size > MAX_RECORD) damaged();
    return read_record(archive.read(*entry));
}

// `number` as Spanish text writes it: 50.000.
std::string thousands(std::uint64_t number)
{
    const std::string digits = std::to_string(number);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return out;
}

bool has_token(std::string_view list, std::string_view token)
{
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find(' ', start), list.size());
        if (list.substr(start, end - start) == token) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

Book::Book(AdmittedPackage admitted) : AdmittedPackage(std::move(admitted)) {}

std::optional<std::string> resolve_href(std::string_view folder, std::string_view href)
{
    // A scheme before any '/', '?' or '#' makes it a URL of its own.
    const std::size_t colon = href.find(':');
    if (colon != std::string_view::npos && colon < href.find_first_of("/?#")) return std::nullopt;
    href = href.substr(0, href.find('#'));
    if (href.empty() || href.starts_with('/') || href.find('?') != std::string_view::npos ||
        href.find('\\') != std::string_view::npos)
        return std::nullopt;
    return entry_name(folder, href);
}

Book admit_book(const std::filesystem::path& source, Admission admission)
{
    const bool result = admission == Admission::Result;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(source, error);
    // Ours too: our conversion writes no book past it.
    if (!error && size > MAX_INPUT_BYTES) throw ConversionError("El archivo supera el límite de 32 MB.");
    // The ZIP layer; the unpacked budget waits for the record, which says
    // whether the book is ours.
    const PackageRules rules{
        .too_many = "El libro tiene demasiadas entradas (más de " + thousands(MAX_ENTRIES) + ").",
        .duplicate = epub::DAMAGED,
        .encrypted = "No se admiten documentos cifrados.",
        .damaged = epub::DAMAGED,
        .outside = epub::DAMAGED,
        .unpacked = std::nullopt,
        .precedence = Precedence::encryption_first,
    };
    Book book(admit_archive(source, rules));
    return reading_package(DAMAGED, [&] {
        const ZipReader& archive = book.archive;
        const auto& entries = archive.entries();
        std::set<std::string> names;
        for (const ZipEntry& entry : entries) names.insert(entry.name);

        // A book of ours grew with our marks, within our own budgets.
        book.record = read_our_record(archive);
        if (result && !book.record) damaged();
        const bool ours = book.record.has_value();
        refuse_unpacked(entries, ours ? MAX_GROWN_BOOK : MAX_EXPANDED,
                        ours ? "El libro descomprimido supera el límite de 512 MB."
                             : "El documento descomprimido supera el límite de 128 MB.");

        refuse_protection(archive);

        // The container names the package document.
        const XmlTree container = parse_entry(archive, CONTAINER);
        for (xmlNode* rootfile : all(container.root, "rootfile")) {
            if (attribute(rootfile, "media-type").value_or("") != PACKAGE_TYPE) continue;
            const std::optional<std::string> path = resolve_href("", attribute(rootfile, "full-path").value_or(""));
            if (!path || !names.contains(*path)) damaged();
            book.package = *path;
            break;
        }
        if (book.package.empty()) damaged();

        // The package document: manifest, spine, layout.
        const XmlTree package = parse_entry(archive, book.package);
        const std::string folder = book.package.substr(0, book.package.rfind('/') + 1);
        struct Item {
            std::string name, type;
        };
        std::map<std::string, Item> manifest;
        for (xmlNode* item : all(package.root, "item")) {
            const std::optional<std::string> name = resolve_href(folder, attribute(item, "href").value_or(""));
            if (!name) damaged();
            manifest[attribute(item, "id").value_or("")] = {*name, attribute(item, "media-type").value_or("")};
        }
        for (xmlNode* meta : all(package.root, "meta"))
            if (attribute(meta, "property").value_or("") == "rendition:layout" &&
                text_content(meta).find("pre-paginated") != std::string::npos)
                book.fixed_layout = true;
        std::size_t pictures = 0, missing = 0;
        std::set<std::string> in_spine;
        const std::vector<xmlNode*> itemrefs = all(package.root, "itemref");
        if (itemrefs.size() > MAX_SPINE)
            throw ConversionError("El índice de lectura del libro tiene demasiados documentos (más de " +
                                  thousands(MAX_SPINE) + ").");
        for (xmlNode* itemref : itemrefs) {
            if (has_token(attribute(itemref, "properties").value_or(""), "rendition:layout-pre-paginated"))
                book.fixed_layout = true;
            const auto item = manifest.find(attribute(itemref, "idref").value_or(""));
            if (item == manifest.end() || !names.contains(item->second.name)) {
                ++missing;
                continue;
            }
            if (item->second.type == SVG_TYPE) {
                ++pictures;
                continue;
            }
            if (item->second.type != XHTML_TYPE || !in_spine.insert(item->second.name).second) continue;
            const ZipEntry* entry = archive.find(item->second.name);
            if (entry->size > (ours ? MAX_GROWN : MAX_XML))
                throw ConversionError(ours ? "Un documento del libro supera el límite de 64 MB."
                                           : "Un documento del libro supera el límite de 16 MB.");
            book.spine.push_back(item->second.name);
        }
        // A book of SVG pages only (a comic, a picture book) has no text to
        // emphasise, and is copied as it is, as its pages would be in any book.
        if (book.spine.empty() && pictures == 0) damaged();
        if (missing > 0)
            book.warnings.push_back(std::to_string(missing) +
                                    " documento(s) del índice de lectura no están en el libro y se omiten.");
        if (pictures > 0)
            book.warnings.push_back(std::to_string(pictures) +
                                    " página(s) SVG del índice de lectura se copian sin énfasis.");

        // The mimetype entry as the format asks for it.
        const ZipEntry* mimetype = archive.find("mimetype");
        if (mimetype && mimetype->index == 0 && !book.records.entries.empty()) {
            const CentralRecord& record = book.records.entries.front();
            const bool no_extra = record.data_offset - record.local_offset == 30 + record.name.size() &&
                                  record.raw.size() == 46 + record.name.size();
            book.sound_mimetype = record.method == 0 && no_extra && mimetype->size == MIMETYPE.size() &&
                                  archive.read(*mimetype) == MIMETYPE;
        }
        if (!book.sound_mimetype)
            book.warnings.push_back("La entrada «mimetype» se escribe primera, sin comprimir y con el texto "
                                    "«application/epub+zip», como pide el formato EPUB.");
        return std::move(book);
    });
}

} // namespace vorlin::epub
