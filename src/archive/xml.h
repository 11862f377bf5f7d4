#pragma once

#include "archive/damage.h"

#include "core/errors.h"
#include "core/limits.h"
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <libxml/tree.h>

namespace vorlin {

// Malformed XML. Callers translate it into their own user message
// (reading_package).
class XmlSyntaxError : public PackageDamage {
public:
    using PackageDamage::PackageDamage;
};

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// A parsed part: the document owns the tree, `root` is its root element.
struct XmlTree {
    XmlDocument document;
    xmlNode* root = nullptr;
};

// Parses one XML part with entity substitution, network access and DTD
// loading off. Refuses parts over `limit` bytes, elements with more than
// MAX_ATTRIBUTES attributes and any document type declaration
// (ConversionError); malformed XML throws XmlSyntaxError. Cancellation is
// asked while the parser runs (Cancelled).
XmlTree parse_xml(std::string_view data, std::size_t limit = MAX_XML, const CancelPredicate& cancel = {});

// One element event of scan_xml, as the parser reports it: names and the
// namespace URI; for a start, the declarations it makes (prefix, URI pairs)
// and its attributes (local name, prefix, URI, value start, value end).
struct XmlElement {
    const xmlChar* local;
    const xmlChar* prefix;
    const xmlChar* uri;
    int namespace_count;
    const xmlChar** namespaces;
    int attribute_count;
    const xmlChar** attributes;
};

class XmlEvents {
public:
    virtual ~XmlEvents() = default;
    virtual void start(xmlParserCtxt* context, const XmlElement& element) = 0;
    virtual void end(xmlParserCtxt* context, const XmlElement& element) = 0;
    // Character data (text, CDATA, references decoded) as the parser reads
    // it, in pieces, for events that ask for it; by default none is
    // reported.
    virtual bool wants_text() const { return false; }
    virtual void text(xmlParserCtxt*, std::string_view) {}

protected:
    // Bytes of the input the parser has consumed: at a start event, the
    // position of the '>' or "/>" that closes the start tag; at an end event,
    // the position just past the end tag (or past "/>").
    static std::size_t offset(xmlParserCtxt* context);
    // True when the input is not UTF-8 and the parser converts it, so that
    // offsets no longer count the input's bytes.
    static bool transcoded(xmlParserCtxt* context);
};

// Runs the parser of parse_xml over `data`, with its refusals and its
// cancellation, and reports elements to `events` in document order instead
// of building a tree. An exception from a handler ends the scan with it.
void scan_xml(std::string_view data, XmlEvents& events, const CancelPredicate& cancel = {},
              std::size_t limit = MAX_XML);

inline bool is_element(const xmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }

// The value of an attribute without namespace, or nothing when absent.
std::optional<std::string> attribute(const xmlNode* node, const char* name);

// Text content of a node and its descendants, UTF-8.
std::string text_content(const xmlNode* node);

// The text of an element before its first child that is not text, UTF-8.
std::string leading_text(const xmlNode* element);

// A copy of `node` for the same document, to be placed where the original's
// namespace declarations are in scope: references to declarations outside
// the copied subtree are kept, so that no declaration is ever added.
// `deep` copies the children too; otherwise only attributes and the node's
// own declarations.
xmlNode* copy_node(const xmlNode* node, bool deep);

// Serialises `root` and its content as UTF-8 after the declaration
// <?xml version="1.0" encoding="UTF-8" standalone="yes"?> and a line feed.
std::string serialize(xmlNode* root);

struct NodeFree {
    void operator()(xmlNode* node) const { xmlFreeNode(node); }
};
// A node that is not (or no longer) part of a tree.
using DetachedNode = std::unique_ptr<xmlNode, NodeFree>;

} // namespace vorlin
