#include "responsive/mimecreator.h"

#include "event/failure.h"
#include "responsive/countedresources.h"
#include "responsive/mime.h"
#include "toolbox/budget.h"

#include <iterator>
#include <utility>

namespace Quillmere::Responsive {

MIMECreator::MIMECreator(Resources* resources, MIME& message, std::shared_ptr<DocumentImplementation> document,
                         unsigned flags, Completion completion)
    : _message(&message),
      _composition(std::move(document), flags),
      _completion(std::move(completion)),
      _loads(new CountedResources(resources,
                                  [this](std::list<std::string>&& found) { finish(std::move(found)); }))
{
    std::list<std::string>& problems = _loads->problems();
    _composition.prepare(_loads, [&problems](std::string text) { problems.push_back(std::move(text)); });
}

MIMECreator::~MIMECreator() = default;

void MIMECreator::run()
{
    _loads->run();
}

void MIMECreator::finish(std::list<std::string>&& found) noexcept
{
    Errors problems;
    try {
        problems.messages.assign(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        // A request past its budget or its deadline gets nothing more
        // composed: it is answered with that problem.
        Toolbox::Budget::checkCurrent();
        _composition.compose(*_message, problems);
    } catch (...) {
        try {
            problems.append(Event::currentExceptionText());
        } catch (...) {
            // Not even the text could be kept; the completion still runs.
        }
    }
    Event::guard("conversion completion", [this, &problems] { _completion(problems); });
    delete this; // the build's end (see the header)
}

} // namespace Quillmere::Responsive
