#pragma once

#include "httpd/collector.h"
#include "httpd/header.h"

#include <vector>

// DataCollector keeps a request body as it arrives, up to a maximum, and
// hands it whole to the handler's onSubmit(connection, header, data, size).
// A body that grows past the maximum is answered 507 and the connection
// closed; the collector then waits for onAborted.
//
// Made with new by a handler; deletes itself (see collector.h). It keeps a
// copy of the request head, so the handler sees the header at onSubmit.

namespace Quillmere::Httpd {

class Handler;

class DataCollector : public Collector {
public:
    // Reserves room for a declared length (at most `maximum`). Throws what
    // Header::contentLength throws for a malformed length.
    DataCollector(Handler* handler, Header const& header, size_t maximum);
    ~DataCollector() override = default;

    void onData(Connection* connection, char const* data, size_t size) override;
    Collector* onCompleted(Connection* connection) override;
    void onAborted(Connection* connection) override;

private:
    Handler* _handler;
    Header _header;
    std::vector<char> _data;
    size_t _maximum;
};

} // namespace Quillmere::Httpd
