#include "httpd/formcollector.h"

#include "httpd/connection.h"
#include "httpd/handler.h"

#include <cstring>
#include <memory>

namespace Quillmere::Httpd {

void FormCollector::onData(Connection* connection, char const* data, size_t size)
{
    // The whole body counts, not a piece: a form is decoded into memory.
    if (size > maximum - _total) ++_errors;
    else _total += size;
    if (_errors != 0) {
        connection->close(1, 0, 507, "");
        return;
    }
    auto const* amp = static_cast<char const*>(std::memchr(data, '&', size));
    if (amp == nullptr) {
        _partial.append(data, size);
        return;
    }
    // The piece held ends at the first '&'.
    _partial.append(data, static_cast<size_t>(amp - data));
    _variables.add(_partial.data(), _partial.size());
    _partial.clear();
    size -= static_cast<size_t>(amp + 1 - data);
    data = amp + 1;
    // Whole pieces up to the last '&' at once; what follows it is kept.
    auto const* last = static_cast<char const*>(memrchr(data, '&', size));
    if (last != nullptr) {
        _variables.parse(data, static_cast<size_t>(last - data));
        size -= static_cast<size_t>(last + 1 - data);
        data = last + 1;
    }
    _partial.assign(data, size);
}

Collector* FormCollector::onCompleted(Connection* connection)
{
    std::unique_ptr<FormCollector> self(this);
    if (!_partial.empty()) _variables.add(_partial.data(), _partial.size());
    return _handler->onSubmit(connection, _header, _variables);
}

void FormCollector::onAborted(Connection*)
{
    delete this;
}

} // namespace Quillmere::Httpd
