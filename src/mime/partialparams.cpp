/*
 * Collects the sections of continued parameters and joins them once the text is read. add() stores
 * each piece and queues its slot under lower-cased name and number; join() starts at each piece 0,
 * and take() pulls out the following numbers until one is missing. A first piece marked extended
 * goes through decode(); otherwise the pieces are concatenated as stored.
 */
#include "mime/partialparams.h"

#include "mime/paramdecoder.h"
#include "toolbox/ascii.h"

namespace Quillmere::Mime {

namespace {

std::string lowered(ParamKey const& key)
{
    return Toolbox::Ascii::lowered(std::string_view(key.name(), key.size()));
}

} // namespace

PartialParams::~PartialParams()
{
    try {
        join();
    } catch (...) {
        // Out of memory while joining: the pieces are dropped.
    }
}

void PartialParams::add(std::shared_ptr<Param> piece)
{
    // The slot is the size before push_back, so this line must come first. Repeated numbers queue
    // up in text order.
    _index[{lowered(piece->key()), piece->key().number()}].push_back(_pieces.size());
    _pieces.push_back(std::move(piece));
    ++_remaining;
}

std::shared_ptr<Param> PartialParams::take(Param const& first, size_t number)
{
    auto found = _index.find({lowered(first.key()), number});
    if (found == _index.end() || found->second.empty()) return nullptr;
    size_t const slot = found->second.front();
    found->second.pop_front();
    --_remaining;
    // Leaves a null in the slot, which join() skips; the other slots keep their numbers.
    return std::move(_pieces[slot]);
}

void PartialParams::join()
{
    if (_joined) return;
    _joined = true;
    // Every piece 0, in text order, starts a parameter.
    for (size_t slot = 0; slot < _pieces.size() && _remaining > 0; ++slot) {
        if (!_pieces[slot] || _pieces[slot]->key().number() != 0) continue;
        std::shared_ptr<Param> first = take(*_pieces[slot], 0);
        if (first->key().extended()) {
            decode(first);
            continue;
        }
        std::string value = first->value().value();
        for (size_t number = 1;; ++number) {
            std::shared_ptr<Param> piece = take(*first, number);
            // A gap ends the value: "a*0=x; a*2=z" gives "x", and piece 2 is dropped by the
            // clearing below.
            if (!piece) break;
            value += piece->value().value();
        }
        first->assign(std::move(value));
        _target->push_back(std::move(first));
    }
    _pieces.clear();
    _index.clear();
    _remaining = 0;
}

void PartialParams::decode(std::shared_ptr<Param> const& first)
{
    std::string result;
    try {
        std::string const& text = first->value().value();
        ParamCharset const split(text.data(), text.size());
        // Lives inside the try block, so its destructor has written any held bytes to result
        // before result is moved out below.
        ParamDecoder decoder(&result, split.charset().c_str());
        decoder.append(split.rest(), split.restSize());
        for (size_t number = 1;; ++number) {
            std::shared_ptr<Param> piece = take(*first, number);
            if (!piece) break;
            std::string const& more = piece->value().value();
            if (piece->key().extended()) {
                decoder.append(more.data(), more.size());
            } else {
                // Puts held-back bytes in front of the plain text.
                decoder.flush();
                result += more;
            }
        }
    } catch (std::exception const&) {
        // The value keeps what was decoded before the error.
    }
    first->assign(std::move(result));
    _target->push_back(first);
}

} // namespace Quillmere::Mime
