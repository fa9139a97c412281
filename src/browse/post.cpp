/*
 * Sends the request of a download as a POST with its body, or leaves it to the plain Download once
 * a redirect has turned it into a GET.
 */
#include "browse/post.h"

#include "browse/connection.h"

#include <cstdio>
#include <cstring>

namespace Quillmere::Browse {

Post::Post(Context* context, Url url, PostData data, Downloader* downloader, unsigned long redirects)
    : Download(context, std::move(url), downloader, redirects), _data(std::move(data))
{
}

// The switch to GET is final: a 307 that follows a 302 finds _get already set and does not bring
// the POST back.
void Post::redirected(size_t code)
{
    // Only these two keep the method (RFC 7231 section 6.4, RFC 7538).
    if (code != 307 && code != 308) _get = true;
}

void Post::onAvailable(Connection* connection)
{
    if (_get) return Download::onAvailable(connection);
    std::string_view target = url().target();
    std::string const& type = _data.type();
    std::string const& body = _data.body();
    // Room for the 20 digits of the largest 64-bit length and the terminating zero.
    char length[24];
    int digits = std::snprintf(length, sizeof length, "%lu", static_cast<unsigned long>(body.size()));
    connection->request("POST", target.data(), target.size());
    connection->header("connection", 10, "keep-alive", 10);
    if (!type.empty()) connection->header("content-type", 12, type.data(), type.size());
    connection->header("content-length", 14, length, static_cast<size_t>(digits));
    connection->emptyline();
    if (!body.empty()) connection->send(body.data(), body.size());
}

} // namespace Quillmere::Browse
