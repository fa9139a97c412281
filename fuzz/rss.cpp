// Downloaded feeds for the feed block: any bytes read as an RSS 2.0
// document (libxml2, opened at run time) without throwing, an unreadable
// feed being an empty one. A picture is only ever taken with a type that
// names an image, and a second reading of the same bytes gives the same
// channel and items (nothing read depends on state left behind).

#include "fuzz.h"
#include "libxml2.h"

#include "rss/document.h"

#include <cstring>
#include <memory>

using Quillmere::RSS::Document;

namespace {

bool same(Document const& a, Document const& b)
{
    if (a.title != b.title || a.link != b.link || a.description != b.description || a.items.size() != b.items.size()) {
        return false;
    }
    for (size_t i = 0; i < a.items.size(); ++i) {
        auto const& x = a.items[i];
        auto const& y = b.items[i];
        if (x.title != y.title || x.link != y.link || x.description != y.description ||
            x.image.type != y.image.type || x.image.url != y.image.url || x.image.size != y.image.size) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::keepLibxml2();
    auto bytes = std::make_unique<char[]>(size);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    Document const document(bytes.get(), size);
    for (auto const& item : document.items) {
        if (!item.image.type.empty()) FUZZ_CHECK(item.image.type.compare(0, 6, "image/") == 0);
    }
    FUZZ_CHECK(same(Document(bytes.get(), size), document));
    return 0;
}
