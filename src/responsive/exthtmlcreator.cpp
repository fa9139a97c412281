/*
 * Puts the blocks' MIME parts into the message as an extra step ahead of HTMLCreator's own
 * finalize().
 */
#include "responsive/exthtmlcreator.h"


#include <utility>

namespace Quillmere::Responsive {

ExtHTMLCreator::ExtHTMLCreator(Resources* resources, Html::Dom::Document& html,
                               std::shared_ptr<DocumentImplementation> document, unsigned flags, MIME& message,
                               Completion completion)
    : HTMLCreator(resources, html, std::move(document), flags, std::move(completion)), _message(&message)
{
}

void ExtHTMLCreator::finalize()
{
    generators().parts(*_message, flags(), [this](std::string text) { errors().append(std::move(text)); });
    // Comes last, so problem texts from the parts are already in errors() when the base class
    // finishes.
    HTMLCreator::finalize();
}

} // namespace Quillmere::Responsive
