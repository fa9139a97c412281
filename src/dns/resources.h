#pragma once

#include "dns/context.h"
#include "dns/exception.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dnslib/handler.h"
#include "dnslib/message.h"

#include <arpa/nameser.h>
#include <cstddef>
#include <vector>

// A list of typed records of one type, which is at the same time the handler
// of the query that fills it.
//
// It collects every answer record it can read as a T, in answer order, and
// silently leaves out the rest (CNAME records in front of an address set,
// TXT records of another kind, unreadable records). Made for a name and a
// blocking Context it runs the query itself and throws on failure. Lists are
// values: intentionally copyable and movable.

namespace Quillmere::Dns {

template <typename T, int Type>
class Resources : public DNS::Handler {
public:
    using const_iterator = typename std::vector<T>::const_iterator;
    static constexpr int type = Type;

    // An empty list, to be filled as the handler of a query.
    Resources() = default;

    // The records of a response already received. Throws Exception "No
    // records of this type" (kind nodata) when none could be read.
    explicit Resources(DNS::Response const& response)
    {
        collect(response);
        if (_records.empty()) throw Exception("No records of this type", Error::nodata);
    }

    // A blocking query of the name for the list's type. Throws, in this
    // order of checks: TimeoutException, RcodeException with the response
    // code, Exception "No records of this type" (also when the name could not
    // be asked at all).
    Resources(Context& context, char const* name)
    {
        context.query(name, static_cast<ns_type>(Type), this);
        if (_timedout) throw TimeoutException();
        if (_rcode > 0) throw RcodeException(_rcode);
        if (_records.empty()) throw Exception("No records of this type", Error::nodata);
    }

    Resources(Resources const&) = default;
    Resources(Resources&&) noexcept = default;
    Resources& operator=(Resources const&) = default;
    Resources& operator=(Resources&&) noexcept = default;
    virtual ~Resources() = default;

    void onResolved(DNS::Operation const*, DNS::Response const& response) override { collect(response); }
    void onFailure(DNS::Operation const*, int rcode) override { _rcode = rcode; }
    void onTimeout(DNS::Operation const*) override { _timedout = true; }

    size_t size() const { return _records.size(); }
    bool empty() const { return _records.empty(); }
    T const& operator[](size_t index) const { return _records[index]; }
    const_iterator begin() const { return _records.begin(); }
    const_iterator end() const { return _records.end(); }
    std::vector<T> const& records() const { return _records; }

    // Whether the query timed out; the response code it failed with (0 when
    // none).
    bool timedout() const { return _timedout; }
    int rcode() const { return _rcode; }

protected:
    void collect(DNS::Response const& response)
    {
        int count = response.records(ns_s_an);
        for (int index = 0; index < count; ++index) {
            try {
                _records.emplace_back(&response.handle(), index);
            } catch (...) {
                // not a record of this kind: left out
            }
        }
    }

    std::vector<T> _records;
    bool _timedout = false;
    int _rcode = 0;
};

} // namespace Quillmere::Dns
