/*
 * Gathers a request body piece by piece and passes it to the handler in one call. Either
 * onCompleted or onAborted ends the collector's life, so nothing may use it afterwards.
 */
#include "httpd/datacollector.h"

#include "httpd/connection.h"
#include "httpd/handler.h"

#include <algorithm>
#include <memory>

namespace Quillmere::Httpd {

DataCollector::DataCollector(Handler* handler, Header const& header, size_t maximum)
    : _handler(handler), _header(header), _maximum(maximum)
{
    // Room for what the peer declares, never more than may be taken.
    if (_header.get("content-length") != nullptr) {
        _data.reserve(static_cast<size_t>(std::min<uint64_t>(_header.contentLength(), _maximum)));
    }
}

void DataCollector::onData(Connection* connection, char const* data, size_t size)
{
    // Subtracting keeps the test from overflowing; _data never exceeds _maximum, so the difference
    // cannot wrap. With a maximum of 10 and 8 bytes held, 2 more fit and 3 are refused.
    if (size > _maximum - _data.size()) {
        connection->close(1, 0, 507, "");
        return;
    }
    _data.insert(_data.end(), data, data + size);
}

Collector* DataCollector::onCompleted(Connection* connection)
{
    // Frees the collector once onSubmit has returned or thrown; the header and bytes passed to it
    // die then.
    std::unique_ptr<DataCollector> self(this);
    return _handler->onSubmit(connection, _header, _data.data(), _data.size());
}

void DataCollector::onAborted(Connection*)
{
    delete this;
}

} // namespace Quillmere::Httpd
