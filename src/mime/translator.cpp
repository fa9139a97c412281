#include "mime/translator.h"

#include "filter/append.h"
#include "filter/base64decode.h"
#include "filter/base64encode.h"
#include "filter/count.h"
#include "filter/forceend.h"
#include "filter/newlineconverter.h"
#include "filter/quotedprintabledecode.h"
#include "filter/quotedprintableencode.h"
#include "filter/strip.h"

#include <cstring>
#include <utility>

namespace Quillmere::Mime {

using Code = ContentTransferEncoding::Code;

template <typename Stage, typename... Arguments>
void Translator::add(Arguments&&... arguments)
{
    auto stage = std::make_unique<Stage>(_next, std::forward<Arguments>(arguments)...);
    _next = stage.get();
    _stages.push_back(std::move(stage));
}

Translator::Translator(ContentTransferEncoding const& from, ContentTransferEncoding const& to, Filter::Result* out,
                       bool end)
    : Filter(out)
{
    try {
        build(from, to, end);
    } catch (...) {
        // Destroyed from the head down, as a complete chain is.
        while (!_stages.empty()) _stages.pop_back();
        throw;
    }
}

void Translator::build(ContentTransferEncoding const& from, ContentTransferEncoding const& to, bool end)
{
    if (from == to) {
        if (end) add<Quillmere::Filter::ForceEnd>("\r\n", size_t(2));
        if (to.code() != Code::Binary) add<Quillmere::Filter::NewlineConverter>("\r\n", size_t(2), 0);
        return;
    }
    switch (to.code()) {
    case Code::Base64:
        if (end) add<Quillmere::Filter::Append>("\r\n", size_t(2));
        add<Quillmere::Filter::Base64Encode>(size_t(76));
        break;
    case Code::QuotedPrintable:
        if (end) add<Quillmere::Filter::ForceEnd>("\r\n", size_t(2));
        add<Quillmere::Filter::QuotedPrintableEncode>(76);
        break;
    case Code::Binary:
        break;
    default:
        // 7bit, 8bit, and whatever else a program names: text lines.
        if (end) add<Quillmere::Filter::ForceEnd>("\r\n", size_t(2));
        add<Quillmere::Filter::NewlineConverter>("\r\n", size_t(2), 0);
        break;
    }
    switch (from.code()) {
    case Code::Base64: {
        // The decoder takes base64 without breaks; its stage comes first
        // here, the Strip in front of it.
        auto decoder = std::make_unique<Quillmere::Filter::Base64Decode>(false, _next);
        _next = decoder.get();
        _stages.push_back(std::move(decoder));
        add<Quillmere::Filter::Strip>("\r\n\t ");
        break;
    }
    case Code::QuotedPrintable:
        add<Quillmere::Filter::QuotedPrintableDecode>();
        break;
    default:
        break;
    }
}

Translator::~Translator()
{
    while (!_stages.empty()) _stages.pop_back();
}

namespace {

// The lone LF and lone CR bytes of a text: each becomes CR LF.
size_t loneLineEnds(char const* data, size_t size)
{
    // An empty text may be no pointer at all.
    if (size == 0) return 0;
    size_t lone = 0;
    char const* const end = data + size;
    for (char const* p = data; (p = static_cast<char const*>(std::memchr(p, '\n', static_cast<size_t>(end - p))));
         ++p) {
        if (p == data || p[-1] != '\r') ++lone;
    }
    for (char const* p = data; (p = static_cast<char const*>(std::memchr(p, '\r', static_cast<size_t>(end - p))));
         ++p) {
        if (p + 1 == end || p[1] != '\n') ++lone;
    }
    return lone;
}

// What a ForceEnd of CR LF (with `end`) adds behind text whose line ends
// all come out as CR LF: nothing to a text that ends with a line end, the
// whole CR LF otherwise (an empty text included).
size_t forcedEnd(char const* data, size_t size, bool end)
{
    if (!end) return 0;
    return size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r') ? 0 : 2;
}

} // namespace

size_t Translator::room(ContentTransferEncoding const& from, ContentTransferEncoding const& to, char const* data,
                        size_t size, bool end)
{
    if (from == to) {
        if (to.code() == Code::Binary) {
            // Only the end is forced: a text ending in CR gets LF.
            if (!end) return size;
            if (size >= 2 && data[size - 2] == '\r' && data[size - 1] == '\n') return size;
            return size + (size > 0 && data[size - 1] == '\r' ? 1 : 2);
        }
        return size + loneLineEnds(data, size) + forcedEnd(data, size, end);
    }
    if (from.code() == Code::Base64 || from.code() == Code::QuotedPrintable) {
        // The decoded size depends on the text: translated into a count.
        Quillmere::Filter::Count count;
        {
            Translator translator(from, to, &count, end);
            translator.append(data, size, true);
        }
        return count.size();
    }
    switch (to.code()) {
    case Code::Base64: {
        // Lines of 76 characters, CR LF between them and, with the end,
        // after the last.
        size_t const encoded = Quillmere::Filter::Base64Encode::encodedSize(size);
        size_t const breaks = encoded == 0 ? 0 : (encoded - 1) / 76;
        return encoded + 2 * breaks + (end ? 2 : 0);
    }
    case Code::QuotedPrintable:
        return Quillmere::Filter::QuotedPrintableEncode::bound(data, size, 76) + forcedEnd(data, size, end);
    case Code::Binary:
        return size;
    default:
        return size + loneLineEnds(data, size) + forcedEnd(data, size, end);
    }
}

} // namespace Quillmere::Mime
