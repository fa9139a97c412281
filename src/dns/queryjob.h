#pragma once

#include "dns/exception.h"
#include "dns/lookupjob.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dnslib/handler.h"

#include <optional>
#include <utility>

// QueryJob<Job, List> is the part that the jobs of one query share: it is
// the library's handler of that query, reads an answer into the record list
// List and turns each outcome into the one report of the job, Job (the class
// derived from it), which then ends (lookupjob.h):
//
//   an answer with readable      Job::resolved(operation, List&&)
//   records of List
//   an answer without them       Job::failed(operation, Exception) of kind
//                                nodata, "No records of this type"
//   any other failure reading    Job::failed(operation, Exception) of kind
//   the answer                   unknown, "Unknown Error"
//   a response code              Job::failed(operation, RcodeException)
//   no answer in time            Job::failed(operation, TimeoutException)
//   a cancelled lookup           nothing: the job ends
//
// Job supplies only what is its own, and befriends QueryJob to let it call
// them: resolved, which tells the handler the list under the job's key, and
// failed, a member template that tells it a failure under that key with the
// failure's own type, so that the handler's specific tier (RcodeException,
// TimeoutException) hears it. Both run inside finish(): what they throw is
// contained, and nothing else is reported.
//
// Job defines its constructor in its own source, where List is complete:
// making the job is what instantiates these members, and the headers that
// callers include name List only as an incomplete type.
//
// Ownership, lifetime and threads: those of LookupJob. Not copyable.

namespace Quillmere::Dns::Internal {

template <typename Job, typename List>
class QueryJob : public DNS::Handler, protected LookupJob {
public:
    void onResolved(DNS::Operation const* operation, DNS::Response const& response) final;
    void onFailure(DNS::Operation const* operation, int rcode) final;
    void onTimeout(DNS::Operation const* operation) final;
    void onCancelled(DNS::Operation const*) final { end(); }

protected:
    explicit QueryJob(Quillmere::Dns::Handler* handler) : LookupJob(handler) {}
    ~QueryJob() override = default;

private:
    Job& job() { return static_cast<Job&>(*this); }
};

template <typename Job, typename List>
void QueryJob<Job, List>::onResolved(DNS::Operation const* operation, DNS::Response const& response)
{
    finish([&] {
        // The list is read apart from its report, so that an exception of
        // the handler's onResolved is not taken for a failure of the answer.
        std::optional<List> list;
        try {
            list.emplace(response);
        } catch (Exception const& error) {
            job().failed(operation, error);
            return;
        } catch (...) {
            job().failed(operation, Exception(Error::unknown));
            return;
        }
        job().resolved(operation, std::move(*list));
    });
}

template <typename Job, typename List>
void QueryJob<Job, List>::onFailure(DNS::Operation const* operation, int rcode)
{
    finish([&] { job().failed(operation, RcodeException(rcode)); });
}

template <typename Job, typename List>
void QueryJob<Job, List>::onTimeout(DNS::Operation const* operation)
{
    finish([&] { job().failed(operation, TimeoutException()); });
}

} // namespace Quillmere::Dns::Internal
