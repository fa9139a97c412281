#pragma once

#include "httpd/collector.h"
#include "httpd/header.h"
#include "httpd/variables.h"

#include <cstdint>
#include <string>

// FormCollector decodes an "application/x-www-form-urlencoded" body into
// Variables as it arrives (a name=value pair split between two reads is
// kept until its '&' or the end comes) and hands them to the handler's
// onSubmit(connection, header, variables). A body whose total size passes
// the maximum is answered 507 and the connection closed; the collector then
// waits for onAborted.
//
// Made with new by a handler; deletes itself (see collector.h).

namespace Quillmere::Httpd {

class Handler;

class FormCollector : public Collector {
public:
    static constexpr size_t maximum = 10485760;

    FormCollector(Handler* handler, Header const& header) : _handler(handler), _header(header) {}
    ~FormCollector() override = default;

    void onData(Connection* connection, char const* data, size_t size) override;
    Collector* onCompleted(Connection* connection) override;
    void onAborted(Connection* connection) override;

private:
    Handler* _handler;
    Header _header;
    Variables _variables;
    std::string _partial;   // the piece not yet ended by '&'
    uint64_t _errors = 0;
    size_t _total = 0;      // body bytes seen
};

} // namespace Quillmere::Httpd
