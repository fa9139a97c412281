#include "image/magick.h"

#include "image/library.h"
#include "image/probe.h"
#include "toolbox/budget.h"
#include "toolbox/memory.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Quillmere::Image {

namespace {

// The lock of the process's reads: ImageMagick's limits, and its count of
// the pixel caches held against them, are process-wide.
std::mutex reading;

// What a step in a process of its own may take beyond its price: a
// sixteenth of its price again (what the heap and the system's pages add to
// the bytes a price counts), and what a coder takes to start whatever the
// picture. A price is the most its step takes where the headers tell the
// truth (a bitmap's exactly, the others' 1.3 to 2 times above), and what
// is granted is charged to its request while the step runs: a grant far
// above the price would stop requests that fit.
constexpr uint64_t grantStart = uint64_t(1) << 20;
constexpr uint64_t grantShare = 16;

// The causes of a refusal, as a log names them.
std::string pricedPastTheLimit(uint64_t price)
{
    return "refused for memory: priced " + std::to_string(price) + " bytes, which with its request passes the limit of " +
           std::to_string(Toolbox::Memory::limit()) + " bytes";
}

std::string pricedPastTheRoom(uint64_t price, uint64_t room)
{
    return "refused for memory: priced " + std::to_string(price) + " bytes, " + std::to_string(room) + " bytes left";
}

std::string tookMore(char const* step, uint64_t price, uint64_t given, bool left)
{
    return std::string("refused for memory: its ") + step + " took more than the " + std::to_string(given) +
           (left ? " bytes left" : " bytes a picture may take") + " (priced " + std::to_string(price) + " bytes)";
}

} // namespace

void Magick::claim(uint64_t price)
{
    Toolbox::Budget* const budget = Toolbox::Budget::current();
    if (budget == nullptr) return;
    uint64_t const room = budget->room();
    try {
        budget->check();
        if (budget->passesAlone(price)) throw Refused(pricedPastTheLimit(price), price, false);
        budget->make(price);
    } catch (Toolbox::Budget::Exceeded const&) {
        if (budget->memoryStopped()) throw Refused(pricedPastTheRoom(price, room), price, true);
        throw;
    }
}

Magick::Grant Magick::grant(uint64_t price)
{
    uint64_t const more = price / grantShare + grantStart;
    uint64_t const wanted = price > UINT64_MAX - more ? UINT64_MAX : price + more;
    Toolbox::Budget* const budget = Toolbox::Budget::current();
    uint64_t const room = budget != nullptr ? budget->room() : UINT64_MAX;
    return room < wanted ? Grant{room, true} : Grant{wanted, false};
}

void Magick::overran(char const* step, uint64_t price, uint64_t given, bool left)
{
    // Beyond what a picture may take at all, or beyond what its request
    // alone would have had, it is the picture's fault; where others held
    // the rest, the request stops, as if it had made a block of that size.
    std::string const cause = tookMore(step, price, given, left);
    Toolbox::Budget* const budget = Toolbox::Budget::current();
    if (budget == nullptr || !left) throw Refused(cause, price, false);
    // More than the room there is now (what the step made meanwhile has
    // gone).
    uint64_t const needs = std::max<uint64_t>(given, budget->room()) + 1;
    if (budget->passesAlone(needs)) throw Refused(cause, price, false);
    try {
        budget->make(needs);
    } catch (Toolbox::Budget::Exceeded const&) {
        if (budget->memoryStopped()) throw Refused(cause, price, true);
        throw;
    }
    throw Refused(cause, price, false);
}

Magick::Magick(void const* data, std::size_t size)
{
    Library& library = Library::instance();
    if (!library.bounded()) throw std::runtime_error("MagickWand cannot be bounded");
    if (Probe::coder(data, size) == nullptr) throw std::runtime_error("not a raster image");
    // One picture at a time: the pixel caches ImageMagick holds count
    // against its limit, which is set for each read.
    std::lock_guard<std::mutex> const lock(reading);

    // What the ping takes, claimed before it is made. Bytes whose header
    // cannot tell it are not pinged at all.
    std::optional<uint64_t> const ping = Probe::pingPrice(data, size);
    if (!ping) return;
    claim(*ping);

    // Reading decodes every frame at once, beyond any look of the work it is
    // done for: that work's memory is looked at first with all of it counted
    // in, priced from the frames' headers. Bytes whose headers cannot be read
    // are not read at all, since nothing tells what reading them would take.
    std::optional<uint64_t> const price = Probe::ping(library, data, size);
    if (!price) return;
    _price = *price;
    claim(_price);

    // The price is a claim, read from headers that may lie: the pixel caches
    // the read makes may hold no more than the room the request has left.
    Toolbox::Budget* const budget = Toolbox::Budget::current();
    uint64_t const room = budget != nullptr ? budget->room() : UINT64_MAX;
    uint64_t const bound = std::min<uint64_t>(room, Library::memoryCap);
    Probe::Read const read = Probe::read(library, data, size, bound);
    if (read.refused) overran("read", _price, bound, bound < Library::memoryCap);
    _width = read.width;
    _height = read.height;
}

} // namespace Quillmere::Image
