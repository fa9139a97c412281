#include "responsive/maintabletag.h"

#include "responsive/advancedproperties.h"
#include "responsive/background.h"
#include "responsive/generator.h"
#include "responsive/outputflags.h"
#include "responsive/rowframes.h"
#include "toolbox/budget.h"
#include "xml/functions.h"

#include <exception>

namespace Quillmere::Responsive {

namespace {

using Html::Dom::Element;

Element layoutCell(Element& body, AdvancedProperties const& container, Background const& bodyBackground,
                   Background const& containerBackground)
{
    Element bodyTable(body, "table");
    bodyTable.addClass("body");
    bodyBackground.css(bodyTable);
    Element bodyRow(bodyTable, "tr");
    Element bodyCell(bodyRow, "td");
    bodyCell.attribute("valign", "top");

    Element containerTable(bodyCell, "table");
    containerTable.addClass("container");
    containerTable.attribute("align", "center");
    container.css(containerTable);
    container.attributes(containerTable);
    containerBackground.css(containerTable);
    Element containerRow(containerTable, "tr");
    return Element(containerRow, "td");
}

// Frees every child of `parent` after `mark` (all of them for a null mark).
// REQUIRES: no handle on those nodes is alive.
void removeAfter(xmlNode* parent, xmlNode* mark)
{
    xmlNode* child = mark != nullptr ? mark->next : parent->children;
    while (child != nullptr) {
        xmlNode* const next = child->next;
        XML::unlinkNode(child);
        XML::freeNode(child);
        child = next;
    }
}

} // namespace

MainTableTag::MainTableTag(Element& body, AdvancedProperties const& container, Background const& bodyBackground,
                           Background const& containerBackground)
    : Element(layoutCell(body, container, bodyBackground, containerBackground))
{
}

bool MainTableTag::write(Generators const& generators, unsigned flags, Problem const& problem)
{
    xmlNode* const cell = node();
    xmlNode* const start = cell->last;
    bool const lenient = (flags & OutputFlags::lenient) != 0;
    bool complete = true;
    // The rows share the frames of blocks of one shape while they are
    // written.
    RowFrames frames(cell->doc);
    for (auto const& generator : generators) {
        if (!generator) continue;
        // Thousands of blocks take a while: a request past its deadline
        // stops here.
        Toolbox::Budget::tick();
        xmlNode* const mark = cell->last;
        std::string failure;
        try {
            if (generator->enabled(flags)) generator->outerrow(*this);
            continue;
        } catch (Toolbox::Budget::Exceeded const&) {
            // The request ends: no block after this one is laid out.
            throw;
        } catch (std::exception const& error) {
            failure = error.what();
        } catch (...) {
            failure = "Layout: a block failed without a reason";
        }
        // The block's handles are gone with the unwinding, so its nodes can
        // go too: a half-written block would show as a broken table.
        removeAfter(cell, lenient ? mark : start);
        complete = false;
        problem(failure);
        if (!lenient) break;
    }
    return complete;
}

} // namespace Quillmere::Responsive
