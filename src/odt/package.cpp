#include "odt/package.h"

#include "archive/xml.h"
#include "core/limits.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

namespace vorlin::odt {
namespace {

constexpr const char* OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* MANIFEST = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
constexpr const char* SCRIPT = "urn:oasis:names:tc:opendocument:xmlns:script:1.0";
constexpr const char* OOO = "http://openoffice.org/2004/office";
constexpr const char* DSIG = "urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0";
constexpr const char* BASIC_MODULE = "http://openoffice.org/2000/script";

[[noreturn]] void refuse(const std::string& message) { throw ConversionError(message); }
[[noreturn]] void damaged() { throw ConversionError(DAMAGED); }

bool is(const xmlNode* node, const char* ns, const char* local)
{
    return is_element(node) && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), local) == 0;
}

std::optional<std::string> ns_attribute(const xmlNode* node, const char* ns, const char* local)
{
    xmlChar* value = xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(local), reinterpret_cast<const xmlChar*>(ns));
    if (!value) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Calls `visit` on every element below `node` (itself included), in
// document order, without recursion.
template <class Visit>
void each_element(const xmlNode* node, Visit visit)
{
    const xmlNode* current = node;
    while (current) {
        if (is_element(current)) visit(current);
        if (current->children) {
            current = current->children;
            continue;
        }
        while (current && current != node && !current->next) current = current->parent;
        if (!current || current == node) break;
        current = current->next;
    }
}

bool blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The document's media type against the text type, with the sentence of
// each other type a writer may hand us.
void check_type(std::string_view type)
{
    if (type == TEXT_TYPE) return;
    if (type == TEMPLATE_TYPE) refuse(TEMPLATE);
    if (type == MASTER_TYPE) refuse(MASTER);
    refuse(NOT_TEXT);
}

// Macros and signatures inside a tree: event listeners bound anywhere, a
// Basic module or script source with code, a signature element. An empty
// library declaration (every flat file has one) is no macro.
void refuse_active_content(const xmlNode* root)
{
    each_element(root, [](const xmlNode* node) {
        if (is(node, OFFICE, "event-listeners") && node->children) {
            bool bound = false;
            each_element(node, [&](const xmlNode* child) { bound = bound || child != node; });
            if (bound) refuse(MACROS);
        }
        if ((is(node, OOO, "source-code") || is(node, BASIC_MODULE, "module")) && !blank(text_content(node)))
            refuse(MACROS);
        if (is(node, DSIG, "document-signatures")) refuse(MACROS);
    });
}

// A Basic module entry ("Basic/<library>/<module>.xml") with code. Office
// programs write modules with a document type declaration, which the XML
// layer refuses; the module's element is found in its bytes instead: what
// stands between its start and end tags is the code.
bool basic_code(const ZipReader& archive, const ZipEntry& entry)
{
    if (!entry.name.starts_with("Basic/") || !entry.name.ends_with(".xml")) return false;
    const std::string_view rest = std::string_view(entry.name).substr(6);
    if (rest.find('/') == std::string_view::npos) return false; // the library containers
    const std::string_view file = rest.substr(rest.rfind('/') + 1);
    if (file == "script-lb.xml" || file == "dialog-lb.xml") return false;
    const std::string bytes = archive.read(entry);
    const std::size_t open = bytes.find("<script:module");
    if (open == std::string::npos) return true; // a module we cannot read is taken for code
    const std::size_t end_of_tag = bytes.find('>', open);
    if (end_of_tag == std::string::npos) return true;
    if (bytes[end_of_tag - 1] == '/') return false;
    const std::size_t close = bytes.find("</script:module", end_of_tag);
    if (close == std::string::npos) return true;
    return !blank(std::string_view(bytes).substr(end_of_tag + 1, close - end_of_tag - 1));
}

// The ZIP layer as OpenDocument texts have it.
const PackageRules& office_rules()
{
    static const PackageRules rules{
        .too_many = "Paquete OpenDocument demasiado complejo o con entradas duplicadas.",
        .duplicate = "Paquete OpenDocument demasiado complejo o con entradas duplicadas.",
        .encrypted = "No se admiten documentos cifrados.",
        .damaged = odt::DAMAGED,
        .outside = odt::DAMAGED,
        .unpacked = UnpackedBudget{MAX_EXPANDED, "El documento descomprimido supera el límite de 128 MB."},
        .precedence = Precedence::encryption_first,
    };
    return rules;
}

} // namespace

Package admit_package(const std::filesystem::path& source)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(source, error);
    if (!error && size > MAX_INPUT_BYTES) refuse("El archivo supera el límite de 32 MB.");
    Package package(admit_archive(source, office_rules()));
    return reading_package(DAMAGED, [&] {
        const ZipReader& archive = package.archive;
        const auto& entries = archive.entries();
        for (const ZipEntry& entry : entries)
            if (entry.name.ends_with(".xml") && entry.size > MAX_XML) refuse("Una parte XML supera el límite de 16 MB.");

        // The media type, wherever the entry stands and however stored.
        const ZipEntry* mimetype = archive.find("mimetype");
        if (!mimetype || mimetype->size > 256) refuse(NOT_TEXT);
        check_type(archive.read(*mimetype));
        const CentralRecord& first = package.records.entries.front();
        package.sound_mimetype = first.name == "mimetype" && first.method == 0 &&
                                 archive.record(entries.front()).extra.empty();

        // Signatures, scripts and encrypted entries, before any content.
        for (const ZipEntry& entry : entries) {
            if (entry.name == "META-INF/documentsignatures.xml" || entry.name == "META-INF/macrosignatures.xml" ||
                entry.name.starts_with("Scripts/") || basic_code(archive, entry))
                refuse(MACROS);
        }
        const ZipEntry* manifest = archive.find("META-INF/manifest.xml");
        if (!manifest) damaged();
        const XmlTree files = parse_xml(archive.read(*manifest));
        if (!is(files.root, MANIFEST, "manifest")) damaged();
        each_element(files.root, [](const xmlNode* node) {
            if (is(node, MANIFEST, "encryption-data") || is(node, MANIFEST, "keyinfo")) refuse(PASSWORD);
        });

        for (const char* part : {"content.xml", "styles.xml"}) {
            const ZipEntry* entry = archive.find(part);
            if (!entry) damaged();
            const XmlTree tree = parse_xml(archive.read(*entry));
            refuse_active_content(tree.root);
        }
        return std::move(package);
    });
}

std::string admit_flat_file(const std::filesystem::path& source)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(source, error);
    if (error) throw std::filesystem::filesystem_error("size", source, error);
    if (size > MAX_INPUT_BYTES) refuse("El archivo supera el límite de 32 MB.");
    std::ifstream in(source, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size)) damaged();
    admit_flat(bytes);
    return bytes;
}

void admit_flat(std::string_view bytes)
{
    if (bytes.size() > MAX_INPUT_BYTES) refuse("El archivo supera el límite de 32 MB.");
    reading_package(DAMAGED, [&] {
        const XmlTree tree = parse_xml(bytes, MAX_INPUT_BYTES);
        if (!is(tree.root, OFFICE, "document")) refuse(NOT_TEXT);
        check_type(ns_attribute(tree.root, OFFICE, "mimetype").value_or(""));
        refuse_active_content(tree.root);
        return 0;
    });
}

} // namespace vorlin::odt
