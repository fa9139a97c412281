/*
 * Builds a chain of filter stages that decodes one transfer encoding and encodes another. The
 * chain grows from the output towards the input: build() makes the end and encoder stages first
 * and the decoder last, and _next is the stage that receives the text. Teardown runs the other
 * way, so each stage can still write into the one behind it.
 */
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
    // The new stage writes to the former head and then becomes the head, so calls to add() stand
    // in reverse order of the data flow.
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
        // The destructor does not run for a constructor that throws, so the stages made so far are
        // taken down here.
        throw;
    }
}

void Translator::build(ContentTransferEncoding const& from, ContentTransferEncoding const& to, bool end)
{
    if (from == to) {
        // Made first, ForceEnd sits behind the converter and sees line ends already made CR LF.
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
    // From base64 to quoted-printable with `end`, text passes Strip, Base64Decode,
    // QuotedPrintableEncode, then ForceEnd.
    switch (from.code()) {
    case Code::Base64: {
        // The decoder takes base64 without breaks; its stage comes first
        // here, the Strip in front of it.
        auto decoder = std::make_unique<Quillmere::Filter::Base64Decode>(false, _next);
        // Linked by hand because this constructor takes the output second, where add() passes it
        // first.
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

} // namespace Quillmere::Mime
