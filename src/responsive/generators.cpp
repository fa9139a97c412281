/*
 * Collects the MIME parts generator by generator; enabled() is asked inside the try too, so its
 * exception also becomes a problem.
 */
#include "responsive/generators.h"

#include "responsive/generator.h"

namespace Quillmere::Responsive {

void Generators::parts(MIME& message, unsigned flags, Problem const& problem) const
{
    for (auto const& generator : items) {
        try {
            if (generator->enabled(flags)) generator->prepare(message);
        } catch (...) {
            problem(Event::currentExceptionText());
        }
    }
}

} // namespace Quillmere::Responsive
