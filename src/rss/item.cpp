/*
 * Walks the item's direct children once, in document order, copying texts and one picture out of
 * the tree. A later match overwrites an earlier one, so the last picture wins, be it an enclosure
 * or Media RSS.
 */
#include "rss/item.h"

#include "rss/internal.h"

namespace Quillmere::RSS {

using Internal::media;
using Internal::named;
using Internal::pictureType;
using Internal::plain;

Item::Item(XML::Node const& item)
{
    if (item.node() == nullptr) return;
    for (xmlNode* child = item.node()->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        // Keeps a Media RSS title or description from replacing the item's own.
        if (plain(child)) {
            if (named(child, "title")) title = XML::Node(child).textContent();
            else if (named(child, "link")) link = XML::Node(child).textContent();
            else if (named(child, "description")) description = XML::Node(child).textContent();
            // An enclosure without a type may be anything: no picture.
            else if (named(child, "enclosure") && pictureType(child, false)) image = Image(XML::Node(child));
        } else if (media(child)) {
            if (named(child, "content")) {
                if (pictureType(child, true)) image = Image(XML::Node(child));
            } else if (named(child, "group")) {
                for (xmlNode* member = child->children; member != nullptr; member = member->next) {
                    if (named(member, "content") && media(member) && pictureType(member, true)) {
                        image = Image(XML::Node(member));
                        // Stops at the group's first picture: with an image/png after an
                        // image/jpeg, the jpeg is taken.
                        break;
                    }
                }
            }
        }
    }
}

} // namespace Quillmere::RSS
