/*
 * Supplies the default answers to the request callbacks and picks the collector that gathers a
 * request body. onHeader chooses by content type and declared length, the collector it returns is
 * built with this handler, and the gathered body comes back through one of the two onSubmit
 * overloads. Where an application overrides nothing, requests end in answer with 501, and a
 * websocket request without an endpoint in 404.
 */
#include "httpd/handler.h"

#include "httpd/connection.h"
#include "httpd/datacollector.h"
#include "httpd/features.h"
#include "httpd/formcollector.h"
#include "httpd/header.h"
#include "mime/contenttype.h"

#include <cstring>
#include <optional>

namespace Quillmere::Httpd {

namespace {

// Whether a request's content type is "application/x-www-form-urlencoded"
// (in any case, parameters aside). A type that cannot be read as a MIME
// content type is none: its body is kept raw.
bool formEncoded(char const* type)
{
    std::optional<Mime::ContentType> const parsed = Mime::ContentType::parse(type, std::strlen(type), false);
    return parsed && parsed->type().equals("application/x-www-form-urlencoded");
}

} // namespace

void Handler::onConnected(Premature*) {}

void Handler::onProxied(Premature*, Network::ProxyHeader const&) {}

Collector* Handler::onFetch(Connection* connection, Header const& header)
{
    answer(connection, header, 501);
    return nullptr;
}

Collector* Handler::onHead(Connection* connection, Header const& header)
{
    answer(connection, header, 501);
    return nullptr;
}

Collector* Handler::onSubmit(Connection* connection, Header const& header, Variables const&)
{
    answer(connection, header, 501);
    return nullptr;
}

Collector* Handler::onSubmit(Connection* connection, Header const& header, char const*, size_t)
{
    answer(connection, header, 501);
    return nullptr;
}

Collector* Handler::onHeader(Connection*, Header const& header)
{
    char const* type = header.get("content-type");
    // A declared length of 10485760 passes and 10485761 gives null before a collector is
    // allocated. Without a declared length nothing can be refused yet, so the limit is left to the
    // collector.
    if (header.get("content-length") != nullptr) {
        uint64_t length = header.contentLength();
        if (length > maximumBody) return nullptr;
        if (type == nullptr) {
            if (length > 0) return new DataCollector(this, header, maximumBody);
            return new FormCollector(this, header);
        }
    } else if (type == nullptr) {
        return new DataCollector(this, header, maximumBody);
    }
    // type is not null here: both branches above return when it is missing, and formEncoded takes
    // its strlen.
    if (formEncoded(type)) return new FormCollector(this, header);
    return new DataCollector(this, header, maximumBody);
}

Endpoint* Handler::onConnect(Connection*, Header const&)
{
    return nullptr;
}

void Handler::onUpgrade(Connection* connection, Header const& header)
{
    Endpoint* endpoint = onConnect(connection, header);
    // accept deletes the connection whatever it answers.
    if (endpoint != nullptr) {
        connection->accept(header, endpoint);
        // Falling through would answer on a deleted connection.
        return;
    }
    answer(connection, header, 404);
}

void Handler::onError(Premature const*, char const*) {}

void Handler::answer(Connection* connection, Header const& header, int status)
{
    connection->close(Features(header), status, "");
}

} // namespace Quillmere::Httpd
