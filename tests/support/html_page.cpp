/*
 * Parses markup once, in the constructor, into a libxml2 tree that the object owns, and answers
 * queries by walking that tree. The nodes elements() returns point into the tree, so they are
 * valid only while the page lives. text() and attr() copy what libxml2 allocates into strings and
 * free it.
 */
#include "support/html_page.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <functional>

namespace loxtyper::test {

HtmlPage::HtmlPage(std::string_view markup) {
    // The last error outlives a parse, so one left from earlier could otherwise end up in error_.
    xmlResetLastError();
    xmlDoc* doc = xmlReadMemory(markup.data(), static_cast<int>(markup.size()), "page.html", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    doc_.reset(doc);
    if (!doc) {
        const xmlError* e = xmlGetLastError();
        error_ = e && e->message ? std::string(e->message) + " at line " + std::to_string(e->line)
                                 : std::string("not well formed");
    }
}

std::vector<const xmlNode*> HtmlPage::elements(std::string_view tag, std::string_view attr_name,
                                               std::string_view value) const {
    std::vector<const xmlNode*> out;
    if (!doc_) return out;
    std::function<void(const xmlNode*)> walk = [&](const xmlNode* n) {
        for (; n; n = n->next) {
            if (n->type == XML_ELEMENT_NODE && tag == reinterpret_cast<const char*>(n->name) &&
                (attr_name.empty() || attr(n, attr_name) == value)) {
                out.push_back(n);
            }
            // Siblings are taken by the loop and children by recursion, so stack depth follows
            // nesting.
            walk(n->children);
        }
    };
    walk(xmlDocGetRootElement(doc_.get()));
    return out;
}

std::string HtmlPage::text(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return out;
}

std::string HtmlPage::attr(const xmlNode* node, std::string_view name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(std::string(name).c_str()));
    // A missing attribute and an empty one both give "".
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
}

}  // namespace loxtyper::test
