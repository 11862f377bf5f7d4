/*
 * Parses XML held in memory with libxml2 and reads names, attributes and text from the resulting
 * nodes. Parsing refuses input in a fixed order: too large, carrying a document type declaration,
 * malformed, then without a root. The first two raise ConversionError, the others XmlSyntaxError.
 * A thread-local flag carries the sight of a declaration from the parser's callback back to the
 * caller.
 */
#include "converters/xml.h"

#include "core/errors.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <limits>

namespace vorlin {
namespace {

struct ParserFree {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

struct XmlCharFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// The parser stops at the first document type declaration, before any of
// its declarations (entities included) is read.
thread_local bool doctype_seen = false;

// libxml2 passes its user data here, which by default is the parser context itself.
void stop_at_doctype(void* user, const xmlChar*, const xmlChar*, const xmlChar*)
{
    doctype_seen = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(user));
}

void ignore_error(void*, xmlErrorPtr) {}

} // namespace

XmlTree parse_xml(std::string_view data)
{
    // This limit comes first, before the size is narrowed to int for the parser.
    if (data.size() > MAX_XML) throw ConversionError("Una parte XML supera el límite de 16 MB.");

    std::unique_ptr<xmlParserCtxt, ParserFree> context(xmlNewParserCtxt());
    if (!context) throw std::bad_alloc();
    context->sax->internalSubset = stop_at_doctype;
    context->sax->serror = ignore_error; // no messages on stderr
    // The flag outlives a parse, so a refused document would otherwise condemn the next one on
    // this thread.
    doctype_seen = false;

    // No XML_PARSE_NOENT (entities stay references), no XML_PARSE_DTDLOAD,
    // no XML_PARSE_RECOVER, no XML_PARSE_HUGE; CDATA becomes plain text.
    XmlDocument document(xmlCtxtReadMemory(context.get(), data.data(), static_cast<int>(data.size()), nullptr,
                                           nullptr, XML_PARSE_NONET | XML_PARSE_NOCDATA));
    // Tested before well-formedness, because stopping the parser also leaves the document
    // incomplete and would be reported as a syntax error.
    if (doctype_seen || (document && (document->intSubset || document->extSubset)))
        throw ConversionError("No se admiten documentos XML con DTD.");
    if (!document || !context->wellFormed) {
        const xmlError* error = xmlCtxtGetLastError(context.get());
        std::string message = error && error->message ? error->message : "malformed XML";
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw XmlSyntaxError(message);
    }
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root) throw XmlSyntaxError("document without root element");
    // The root points into the document, so it is valid only while the tree keeps that document.
    return XmlTree{std::move(document), root};
}

bool is_w(const xmlNode* node, std::string_view local)
{
    return is_element(node) && node->ns && node->ns->href &&
           reinterpret_cast<const char*>(node->name) == local &&
           reinterpret_cast<const char*>(node->ns->href) == W;
}

// Finds attributes without a namespace only. A missing one gives nullopt, an empty one an empty
// string.
std::optional<std::string> attribute(const xmlNode* node, const char* name)
{
    std::unique_ptr<xmlChar, XmlCharFree> value(
        xmlGetNoNsProp(const_cast<xmlNode*>(node), reinterpret_cast<const xmlChar*>(name)));
    if (!value) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value.get()));
}

std::string text_content(const xmlNode* node)
{
    std::unique_ptr<xmlChar, XmlCharFree> value(xmlNodeGetContent(node));
    return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
}

} // namespace vorlin
