#pragma once

#include "browse/download.h"
#include "browse/postdata.h"

// Post is a Download with the method POST and a body (PostData). The
// request carries "content-type" and "content-length" (decimal) before the
// automatic headers, and the body after the empty line. A redirect with 307
// or 308 repeats the POST with the same body at the new URL; any other
// redirect continues as a GET without body. A POST never asks the cache and
// its response is never offered to it.
//
// Ownership and threads as Download.

namespace Quillmere::Browse {

class Post : public Download {
public:
    Post(Context* context, Url url, PostData data, Downloader* downloader, unsigned long redirects);
    ~Post() override = default;

    void onAvailable(Connection* connection) override;

protected:
    bool get() const override { return _get; }
    void redirected(size_t code) override;

private:
    PostData _data;
    bool _get = false;
};

} // namespace Quillmere::Browse
