#pragma once
// An HTML page of the program read back as XML (libxml2, strict, no network):
// the page is well formed only if this parse succeeds, and tests then look
// at its elements, attributes and texts.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

namespace loxtyper::test {

class HtmlPage {
public:
    // Parses `markup`; error() says why when it is not well formed.
    explicit HtmlPage(std::string_view markup);
    bool ok() const { return doc_ != nullptr; }
    const std::string& error() const { return error_; }

    // Every element named `tag`, in document order; with `attr` given only
    // those whose attribute `attr` equals `value`.
    std::vector<const xmlNode*> elements(std::string_view tag, std::string_view attr = {},
                                         std::string_view value = {}) const;
    // The whole text below the node (entity references resolved).
    static std::string text(const xmlNode* node);
    static std::string attr(const xmlNode* node, std::string_view name);

private:
    struct FreeDoc {
        void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
    };
    std::unique_ptr<xmlDoc, FreeDoc> doc_;
    std::string error_;
};

}  // namespace loxtyper::test
