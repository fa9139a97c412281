#include "responsive/exthtmlcreator.h"

#include "event/failure.h"
#include "responsive/generator.h"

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
    for (auto const& generator : generators().items) {
        try {
            if (generator->enabled(flags())) generator->prepare(*_message);
        } catch (...) {
            errors().append(Event::currentExceptionText());
        }
    }
    HTMLCreator::finalize();
}

} // namespace Quillmere::Responsive
