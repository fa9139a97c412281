#include "dns/job.h"

#include "dns/aaaarecord.h"
#include "dns/arecord.h"
#include "dns/caarecord.h"
#include "dns/cnamerecord.h"
#include "dns/exception.h"
#include "dns/handler.h"
#include "dns/jobsupport.h"
#include "dns/mxrecord.h"
#include "dns/nsrecord.h"
#include "dns/rcodeexception.h"
#include "dns/soarecord.h"
#include "dns/spfrecord.h"
#include "dns/timeoutexception.h"
#include "dns/txtrecord.h"
#include "dnslib/context.h"

#include <type_traits>
#include <utility>

namespace Quillmere::Dns {

template <typename T>
DNS::Operation* Job<T>::start(DNS::Context& context, char const* name, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                              Internal::Registry* registry)
{
    auto* job = new Job(handler);
    job->enroll(registry);
    DNS::Operation* operation;
    try {
        operation = context.query(name, static_cast<ns_type>(T::type), bits, job);
    } catch (...) {
        delete job;
        throw;
    }
    if (operation == nullptr) delete job;
    return operation;
}

template <typename T>
void Job<T>::onResolved(DNS::Operation const* operation, DNS::Response const& response)
{
    leave();
    Internal::Asked asked(operation);
    char const* name = asked.name.c_str();
    Internal::deliver<T>(
        response,
        [&](T&& list) {
            if constexpr (std::is_same_v<T, MxRecords>) list.sort();
            _handler->onResolved(name, std::move(list));
        },
        [&](Exception const& error) { _handler->onError(name, error); });
    delete this;
}

template <typename T>
void Job<T>::onFailure(DNS::Operation const* operation, int rcode)
{
    leave();
    Internal::Asked asked(operation);
    Internal::notify([&] { _handler->onError(asked.name.c_str(), RcodeException(rcode)); });
    delete this;
}

template <typename T>
void Job<T>::onTimeout(DNS::Operation const* operation)
{
    leave();
    Internal::Asked asked(operation);
    Internal::notify([&] { _handler->onError(asked.name.c_str(), TimeoutException()); });
    delete this;
}

template <typename T>
void Job<T>::onCancelled(DNS::Operation const*)
{
    delete this;
}

template class Job<ARecords>;
template class Job<AaaaRecords>;
template class Job<NsRecords>;
template class Job<MxRecords>;
template class Job<TxtRecords>;
template class Job<SpfRecords>;
template class Job<SoaRecords>;
template class Job<CnameRecords>;
template class Job<CaaRecords>;

} // namespace Quillmere::Dns
