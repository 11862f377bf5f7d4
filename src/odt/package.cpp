#include "odt/package.h"

#include "archive/splice.h"
#include "archive/xml.h"
#include "core/limits.h"
#include "odt/record.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace vorlin::odt {
namespace {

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

// Macros and signatures inside a part, found by the parser's events:
// event listeners bound anywhere, a Basic module or script source with
// code, a signature element. An empty library declaration (every flat file
// has one) is no macro. What it finds counts once the whole part has
// parsed, so that malformed XML is always refused as such first. `root`, when given, is told the root element.
class ActiveContent : public XmlEvents {
public:
    using Root = std::function<void(const XmlElement&)>;
    explicit ActiveContent(Root root = {}) : root_(std::move(root)) {}

    bool found = false;

private:
    void start(xmlParserCtxt*, const XmlElement& element) override
    {
        if (open_.empty() && root_) root_(element);
        if (!open_.empty() && open_.back() == Kind::Listeners) found = true; // a listener bound
        Kind kind = Kind::Other;
        if (named(element, OFFICE, "event-listeners")) kind = Kind::Listeners;
        else if (named(element, OOO, "source-code") || named(element, BASIC_MODULE, "module")) kind = Kind::Code;
        if (named(element, DSIG, "document-signatures")) found = true;
        if (kind == Kind::Code) ++code_;
        open_.push_back(kind);
    }

    void end(xmlParserCtxt*, const XmlElement&) override
    {
        if (open_.back() == Kind::Code) --code_;
        open_.pop_back();
    }

    bool wants_text() const override { return true; }

    void text(xmlParserCtxt*, std::string_view text) override
    {
        if (code_ > 0 && !blank(text)) found = true;
    }

    enum class Kind : unsigned char { Other, Listeners, Code };
    Root root_;
    std::vector<Kind> open_; // the elements open, innermost last
    std::size_t code_ = 0;   // script sources and modules open
};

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

// The parts emphasis makes grow: those a package of ours may hold up to
// MAX_GROWN_OFFICE.
bool is_grown_part(std::string_view name) { return name == "content.xml" || name == "styles.xml"; }

// Whether the package holds a grown part over MAX_XML, the others within
// it, and our record in its content.xml (then read into `content`). Any
// other package with a part over MAX_XML is refused by its size.
bool grown_parts_of_ours(const ZipReader& archive, std::string& content)
{
    bool grown = false;
    for (const ZipEntry& entry : archive.entries()) {
        if (!entry.name.ends_with(".xml") || entry.size <= MAX_XML) continue;
        if (!is_grown_part(entry.name) || entry.size > MAX_GROWN_OFFICE) return false;
        grown = true;
    }
    const ZipEntry* entry = archive.find("content.xml");
    if (!grown || !entry) return false;
    content = archive.read(*entry);
    try {
        return find_record(content).has_value();
    } catch (const ConversionError&) {
        return false; // a record not as we write it: no document of ours
    }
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
        // A package of ours may hold the two parts our spans made grow.
        const bool ours = grown_parts_of_ours(archive, package.content);
        for (const ZipEntry& entry : entries)
            if (entry.name.ends_with(".xml") && entry.size > (ours && is_grown_part(entry.name) ? MAX_GROWN_OFFICE : MAX_XML))
                refuse("Una parte XML supera el límite de 16 MB.");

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

        for (std::string* part : {&package.content, &package.styles}) {
            const ZipEntry* entry = archive.find(part == &package.content ? "content.xml" : "styles.xml");
            if (!entry) damaged();
            if (part != &package.content || !ours) *part = archive.read(*entry);
            ActiveContent active;
            scan_xml(*part, active, {}, ours ? MAX_GROWN_OFFICE : MAX_XML);
            if (active.found) refuse(MACROS);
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
        bool document = false;
        std::string type;
        ActiveContent active([&](const XmlElement& root) {
            document = named(root, OFFICE, "document");
            for (int i = 0; document && i < root.attribute_count; ++i) {
                const xmlChar** attribute = root.attributes + 5 * i;
                if (text_of(attribute[0]) == "mimetype" && text_of(attribute[2]) == OFFICE)
                    type = attribute_value(root, i);
            }
        });
        scan_xml(bytes, active, {}, MAX_INPUT_BYTES);
        if (!document) refuse(NOT_TEXT);
        check_type(type);
        if (active.found) refuse(MACROS);
        return 0;
    });
}

} // namespace vorlin::odt
