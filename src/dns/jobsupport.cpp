#include "dns/jobsupport.h"

#include "dnslib/record.h"
#include "dnslib/request.h"

#include <stdexcept>

namespace Quillmere::Dns::Internal {

Asked::Asked(DNS::Operation const* operation)
{
    // The library builds every query it sends, so this always parses; a
    // failure would still leave the job able to report.
    try {
        DNS::Request request(operation);
        DNS::Question question(request, 0);
        name = question.name();
        type = question.type();
    } catch (std::runtime_error const&) {
        name.clear();
        type = 0;
    }
}

} // namespace Quillmere::Dns::Internal
