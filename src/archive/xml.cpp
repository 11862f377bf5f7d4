#include "archive/xml.h"

#include "archive/tree_walk.h"
#include "core/errors.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vorlin {
namespace {

// The XML library is set up once, before the first parser, whichever thread
// asks first: its set-up is not safe to run on two threads at once.
void ready_libxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct ParserFree {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

struct XmlCharFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// The parser stops at the first document type declaration, before any of
// its declarations (entities included) is read.
thread_local bool doctype_seen = false;

void stop_at_doctype(void* user, const xmlChar*, const xmlChar*, const xmlChar*)
{
    doctype_seen = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(user));
}

void ignore_error(void*, xmlErrorPtr) {}

void ignore_message(void*, const char*, ...) {}

// Moves `at` from a '<' to the '>' that closes that markup, past quoted
// values, and counts the '=' outside them (one per attribute). In a
// declaration, a '>' inside brackets (an internal subset) does not close it.
std::size_t close_markup(std::string_view data, std::size_t& at, bool declaration)
{
    std::size_t equals = 0;
    int depth = 0;
    char quote = 0;
    for (++at; at < data.size(); ++at) {
        const char c = data[at];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '=') {
            ++equals;
        } else if (declaration && (c == '[' || c == ']')) {
            depth += c == '[' ? 1 : -1;
        } else if (c == '>' && depth <= 0) {
            break;
        }
    }
    return equals;
}

// The most attributes (namespace declarations included) of any start tag,
// counted in one pass over the bytes before the parser sees them: the
// parser compares an element's attributes pairwise, so a few hundred
// thousand of them on one element would hold it for minutes. Comments,
// CDATA sections, processing instructions and declarations are skipped.
std::size_t most_attributes(std::string_view data)
{
    std::size_t most = 0;
    std::size_t at = 0;
    const auto skip_past = [&](std::string_view end) {
        const std::size_t found = data.find(end, at);
        at = found == std::string_view::npos ? data.size() : found + end.size();
    };
    while ((at = data.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = data.substr(at);
        if (rest.starts_with("<!--"))
            skip_past("-->");
        else if (rest.starts_with("<![CDATA["))
            skip_past("]]>");
        else if (rest.starts_with("<?"))
            skip_past("?>");
        else if (rest.starts_with("<!"))
            close_markup(data, at, true);
        else
            most = std::max(most, close_markup(data, at, false));
    }
    return most;
}

// What one run of the parser needs beside its context: the caller's
// cancellation and element handlers, and what the handlers saw.
struct ParseRun {
    const CancelPredicate* cancel = nullptr;
    XmlEvents* events = nullptr;
    startElementNsSAX2Func tree_start = nullptr; // the tree builder's own handlers
    endElementNsSAX2Func tree_end = nullptr;
    std::size_t elements = 0;
    bool cancelled = false;
    std::exception_ptr failure; // thrown by a handler, rethrown after the parse
};

thread_local ParseRun* current_run = nullptr;

// Every 256 elements the cancellation is asked: the parser's work between
// two elements is linear in the bytes between them, so a cancellation ends
// any parse of a part within a fraction of a second.
void start_element(void* user, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int nb_namespaces,
                   const xmlChar** namespaces, int nb_attributes, int nb_defaulted, const xmlChar** attributes)
{
    ParseRun& run = *current_run;
    auto* context = static_cast<xmlParserCtxtPtr>(user);
    if (run.tree_start)
        run.tree_start(user, local, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted, attributes);
    try {
        if (++run.elements % 256 == 0 && run.cancel && *run.cancel && (*run.cancel)()) {
            run.cancelled = true;
            xmlStopParser(context);
            return;
        }
        if (run.events)
            run.events->start(context, {local, prefix, uri, nb_namespaces, namespaces, nb_attributes, attributes});
    } catch (...) {
        run.failure = std::current_exception();
        xmlStopParser(context);
    }
}

void end_element(void* user, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri)
{
    ParseRun& run = *current_run;
    auto* context = static_cast<xmlParserCtxtPtr>(user);
    if (run.tree_end) run.tree_end(user, local, prefix, uri);
    if (!run.events || run.failure || run.cancelled) return;
    try {
        run.events->end(context, {local, prefix, uri, 0, nullptr, 0, nullptr});
    } catch (...) {
        run.failure = std::current_exception();
        xmlStopParser(context);
    }
}

void characters(void* user, const xmlChar* text, int length)
{
    ParseRun& run = *current_run;
    if (!run.events || run.failure || run.cancelled) return;
    auto* context = static_cast<xmlParserCtxtPtr>(user);
    try {
        run.events->text(context, {reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)});
    } catch (...) {
        run.failure = std::current_exception();
        xmlStopParser(context);
    }
}

// One parse of `data` under our settings: a tree when `events` is null,
// otherwise only the events.
XmlDocument run_parser(std::string_view data, std::size_t limit, const CancelPredicate& cancel, XmlEvents* events)
{
    if (data.size() > limit) throw ConversionError(limit > MAX_XML ? "Una parte XML supera el límite de 64 MB."
                                                                    : "Una parte XML supera el límite de 16 MB.");
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw ConversionError("Una parte XML supera el límite de 16 MB.");
    if (most_attributes(data) > MAX_ATTRIBUTES)
        throw ConversionError("Una parte XML tiene un elemento con demasiados atributos.");
    check_cancel(cancel);

    ready_libxml();
    std::unique_ptr<xmlParserCtxt, ParserFree> context(xmlNewParserCtxt());
    if (!context) throw std::bad_alloc();
    ParseRun run;
    run.cancel = &cancel;
    run.events = events;
    xmlSAXHandler* sax = context->sax;
    sax->internalSubset = stop_at_doctype;
    sax->serror = ignore_error; // no messages on stderr
    if (events) {
        // Nothing is built: no text, comments or instructions are kept.
        sax->characters = nullptr;
        sax->ignorableWhitespace = nullptr;
        sax->cdataBlock = nullptr;
        sax->comment = nullptr;
        sax->processingInstruction = nullptr;
        sax->reference = nullptr;
        if (events->wants_text()) sax->characters = characters; // CDATA too, as plain text
    } else {
        run.tree_start = sax->startElementNs;
        run.tree_end = sax->endElementNs;
    }
    sax->startElementNs = start_element;
    sax->endElementNs = end_element;
    xmlSetGenericErrorFunc(nullptr, ignore_message); // encoding errors report here (per thread)
    doctype_seen = false;
    current_run = &run;
    struct Reset {
        ~Reset() { current_run = nullptr; }
    } reset;

    // No XML_PARSE_NOENT (entities stay references), no XML_PARSE_DTDLOAD,
    // no XML_PARSE_RECOVER; CDATA becomes plain text. XML_PARSE_HUGE lifts
    // the parser's own input limits, which would refuse well-formed parts
    // that our size limit and the attribute bound above admit.
    XmlDocument document(xmlCtxtReadMemory(context.get(), data.data(), static_cast<int>(data.size()), nullptr,
                                           nullptr, XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_HUGE));
    if (run.failure) std::rethrow_exception(run.failure);
    if (run.cancelled) throw Cancelled();
    if (doctype_seen || (document && (document->intSubset || document->extSubset)))
        throw ConversionError("No se admiten documentos XML con DTD.");
    if (!context->wellFormed || (!document && !events)) {
        const xmlError* error = xmlCtxtGetLastError(context.get());
        std::string message = error && error->message ? error->message : "malformed XML";
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw XmlSyntaxError(message);
    }
    return document;
}

} // namespace

XmlTree parse_xml(std::string_view data, std::size_t limit, const CancelPredicate& cancel)
{
    XmlDocument document = run_parser(data, limit, cancel, nullptr);
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root) throw XmlSyntaxError("document without root element");
    return XmlTree{std::move(document), root};
}

void scan_xml(std::string_view data, XmlEvents& events, const CancelPredicate& cancel, std::size_t limit)
{
    run_parser(data, limit, cancel, &events);
}

std::size_t XmlEvents::offset(xmlParserCtxt* context)
{
    const long consumed = xmlByteConsumed(context);
    if (consumed < 0) throw XmlSyntaxError("parser position unknown");
    return static_cast<std::size_t>(consumed);
}

bool XmlEvents::transcoded(xmlParserCtxt* context)
{
    return context->input && context->input->buf && context->input->buf->encoder;
}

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

std::string leading_text(const xmlNode* element)
{
    std::string text;
    for (const xmlNode* child = element->children; child && child->type == XML_TEXT_NODE; child = child->next)
        if (child->content) text += reinterpret_cast<const char*>(child->content);
    return text;
}

namespace {

using NamespaceMap = std::unordered_map<const xmlNs*, xmlNs*>;

xmlNs* mapped(const NamespaceMap& map, xmlNs* ns)
{
    const auto found = map.find(ns);
    return found == map.end() ? ns : found->second;
}

// A copy of `node` without its children.
xmlNode* copy_alone(const xmlNode* node, xmlDoc* doc, NamespaceMap& map)
{
    switch (node->type) {
    case XML_ELEMENT_NODE: {
        DetachedNode copy(xmlNewDocNode(doc, nullptr, node->name, nullptr));
        if (!copy) throw std::bad_alloc();
        for (const xmlNs* ns = node->nsDef; ns; ns = ns->next)
            if (xmlNs* declared = xmlNewNs(copy.get(), ns->href, ns->prefix)) map[ns] = declared;
        copy->ns = mapped(map, node->ns);
        for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            std::unique_ptr<xmlChar, XmlCharFree> value(xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute)));
            if (!xmlNewNsProp(copy.get(), mapped(map, attribute->ns), attribute->name, value.get()))
                throw std::bad_alloc();
        }
        return copy.release();
    }
    case XML_TEXT_NODE: return xmlNewDocText(doc, node->content);
    case XML_CDATA_SECTION_NODE: return xmlNewCDataBlock(doc, node->content, xmlStrlen(node->content));
    case XML_COMMENT_NODE: return xmlNewDocComment(doc, node->content);
    case XML_PI_NODE: return xmlNewDocPI(doc, node->name, node->content);
    case XML_ENTITY_REF_NODE: return xmlNewReference(doc, node->name);
    default: return nullptr;
    }
}

} // namespace

xmlNode* copy_node(const xmlNode* node, bool deep)
{
    // Node by node in document order, without recursion: a subtree may nest
    // deeper than the call stack holds.
    NamespaceMap map;
    DetachedNode root;
    std::vector<xmlNode*> copies; // the copy of each node entered (null where none is made), innermost last
    walk_tree(
        node,
        [&](const xmlNode* at) {
            xmlNode* copy = copy_alone(at, node->doc, map);
            if (copy && !root)
                root.reset(copy);
            else if (copy)
                copy = xmlAddChild(copies.back(), copy);
            copies.push_back(copy);
            return copy && deep && at->type == XML_ELEMENT_NODE;
        },
        [&](const xmlNode*) { copies.pop_back(); });
    return root.release();
}

std::string serialize(xmlNode* root)
{
    std::unique_ptr<xmlOutputBuffer, decltype(&xmlOutputBufferClose)> out(xmlAllocOutputBuffer(nullptr),
                                                                          xmlOutputBufferClose);
    if (!out) throw std::bad_alloc();
    // With an encoding named, only markup characters are escaped and the
    // text stays UTF-8.
    xmlNodeDumpOutput(out.get(), root->doc, root, 0, 0, "UTF-8");
    xmlOutputBufferFlush(out.get());
    std::string data = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    data.append(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out.get())), xmlOutputBufferGetSize(out.get()));
    return data;
}

} // namespace vorlin
