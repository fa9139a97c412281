/*
 * Runs an asynchronous MIME build to its end inside one blocking call, handing back the message
 * together with the problems its callback stored.
 */
#include "privatebuild.h"

#include "responsive/defaultresources.h"
#include "responsive/document.h"

namespace ResponsiveTest {

PrivateBuild buildPrivately(Quillmere::Responsive::Document const& document, unsigned flags,
                            Quillmere::Responsive::Restrictions const& restrictions)
{
    using Quillmere::Responsive::Errors;
    using Quillmere::Responsive::MIME;
    // Outlives the inner block because the callback writes to it by reference, possibly as late as
    // the destruction of the resources, which cancels outstanding downloads.
    PrivateBuild built;
    {
        Quillmere::Responsive::DefaultResources resources(restrictions);
        built.message = std::make_unique<MIME>(&resources, document, flags,
                                               [&built](MIME*, Errors const& problems) { built.problems = problems; });
        resources.run();
    }
    return built;
}

} // namespace ResponsiveTest
