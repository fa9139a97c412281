#include "app/admission.h"

#include "app/census.h"
#include "json/parsed.h"
#include "rabbit/appcall.h"
#include "responsive/version.h"
#include "xml/arena.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <unistd.h>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GLIMMERANT_SANITIZER_HEAP 1
// The sanitizer's allocator keeps its own count (the C library's heap is
// not used then).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Freed memory the heap keeps for the next requests (see
// Application::keepMemory); more than this is given back once the daemon
// is idle.
constexpr size_t keptMemory = size_t(64) << 20;

} // namespace

uint64_t Admission::memoryInUse()
{
    // The requests' libxml2 trees lie in arenas, beside the heap.
    uint64_t const trees = Quillmere::XML::Arena::held();
#if defined(GLIMMERANT_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes() + trees;
#else
    struct mallinfo2 const info = mallinfo2();
    return info.uordblks + info.hblkhd + trees;
#endif
}

bool Admission::memoryShort(uint64_t more) const
{
    // Beyond the limit by itself.
    if (more >= _limit) return true;
    uint64_t const limit = _limit - more;
#if defined(GLIMMERANT_SANITIZER_HEAP)
    return memoryInUse() >= limit;
#else
    // The allocator's count walks the whole heap under its locks. The
    // resident size is one read; memory in use that is not resident is
    // what was reserved and not yet written, so while the resident size is
    // below half the limit, the memory in use is below the limit.
    static int const statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    static long const page = ::sysconf(_SC_PAGESIZE);
    char text[128];
    ssize_t const size = statm >= 0 ? ::pread(statm, text, sizeof text - 1, 0) : -1;
    if (size > 0 && page > 0) {
        text[size] = '\0';
        unsigned long long total = 0, resident = 0;
        if (std::sscanf(text, "%llu %llu", &total, &resident) == 2 &&
            resident * static_cast<unsigned long long>(page) < limit / 2) {
            return false;
        }
    }
    return memoryInUse() >= limit;
#endif
}

namespace {

// What each kind of value holds at the most, in bytes, while its request
// is in hand: parsed (a value of the JSON library is some 300 bytes, an
// array a list of its own beside it), echoed in the answer (a string's or
// a number's bytes twice: the value and the answer's text), made into
// template data besides where it is "data", and built into the message
// where it is the document, with what the document's strings make once
// built (their markup's trees, inline files, the data their templates
// write). Measured with the daemon's own allocator and the arena of its
// libxml2 trees (the peak of the bytes in use over an idle daemon, one
// request at a time, the most of the runs: bench/app's charge benchmark), a
// table of bodies of one kind of value each, a million values or a string
// of 60 MB, and of documents whose build makes much of little:
//
//   kind (as a member / in "data")      held           charged
//   900,000 zeros                       257 / 324 MB   263 / 335 MB
//   900,000 strings "abc"               260 / 342 MB   275 / 364 MB
//   a string of 60 MB                   120 / 180 MB   120 / 180 MB
//   a string of 30,000,000 "\n"         122 / 122 MB   120 / 180 MB
//   400,000 numbers of 118 bytes        212 / 244 MB   210 / 242 MB
//   999,000 empty arrays                589 / 678 MB   599 / 689 MB
//   989,000 arrays nested 990 deep      574 MB         593 MB
//   400,000 objects {"a":1}             239 / 342 MB   280 / 384 MB
//   999,000 empty objects {}            315 / 390 MB   290 / 390 MB
//   one object of 20,000 members        9.1 / 10 MB    8.8 / 12 MB
//   one object of 20,000 members {}     9.1 / 11 MB    8.6 / 12 MB
//   50,000 spacer blocks (document)     856 MB         858 MB
//   20,000 text blocks (document)       354 MB         370 MB
//   124,000 <b>x</b> in an html block   149 MB         152 MB
//   the same, version 20 (libxml2)      81 MB          84 MB
//   40,000 elements of 3 attributes     105 MB         119 MB
//   a value of 1 MB written 30 times    126 MB         153 MB
//   an attachment of 30 MB (base64)     302 MB         320 MB
//   8,000 text blocks writing 5 KB      343 MB         347 MB
//   a loop of "<b>x</b>" over 124,000   206 MB         195 MB
// A string stands twice at the most (parsed, and in the answer's echo; the
// body it came in goes once it is parsed), three times in "data". (The
// heap the system sees is larger than what is in use: memory freed stays
// with the daemon while requests come. tests/app/admissiontest.cpp holds
// the charge to these figures.)
struct Prices {
    // For each value of a kind, and each member name.
    uint64_t scalar, string, array, object, member;
    // For each byte of a number (or word), a string and a member name.
    uint64_t scalarByte, stringByte, memberByte;
};

// A member of the request, echoed in its answer.
constexpr Prices echoed{290, 300, 600, 290, 115, 2, 2, 2};
// Its "data" besides: made into template data (texts copied, numbers not).
constexpr Prices data{80, 95, 90, 100, 80, 0, 1, 1};
// Its document besides: each object is a block or a part of one, built into
// the message's tree (in the arena of its libxml2 trees) and text, some
// 17 KB a block, and its texts are written into the message as well.
constexpr Prices document{0, 0, 0, 16000, 0, 0, 1, 0};

uint64_t price(Census::Part const& part, Prices const& prices)
{
    return part.scalars * prices.scalar + part.strings * prices.string + part.arrays * prices.array +
           part.objects * prices.object + part.members * prices.member + part.scalarBytes * prices.scalarByte +
           part.stringBytes * prices.stringByte + part.memberBytes * prices.memberByte;
}

// What the document's markup makes once built, for each element, attribute
// and run of text: the parser's tree, and the nodes and text the document
// engine makes of it.
struct Markup {
    uint64_t element, attribute, text;
};

// Read by Gumbo (the current versions) and by libxml2 (before Gumbo's).
constexpr Markup gumbo{950, 550, 250};
constexpr Markup libxml2{480, 550, 170};

// For each byte of an inline file as written (base64): decoded, and encoded
// and signed in the message, and in the answer.
constexpr uint64_t inlineBytePrice = 5;
// For each byte of data that a template writes: the personalised text,
// what the document engine makes of it, the message's alternatives and the
// answer.
constexpr uint64_t writtenBytePrice = 5;
// For each byte of the document's own text (its strings but its inline
// files) beyond the price of a string's bytes: what the build makes of it,
// the same copies (2 MB of a text block or an html block's paragraph hold
// 21 to 29 MB).
constexpr uint64_t documentTextBytePrice = 9;

uint64_t built(Census const& census)
{
    using Quillmere::Responsive::Version;
    Markup const& markup = census.version != 0 && census.version < Version::firstGumbo ? libxml2 : gumbo;
    uint64_t const text = census.document.stringBytes - std::min(census.document.stringBytes, census.inlineBytes);
    return census.markup.elements * markup.element + census.markup.attributes * markup.attribute +
           census.markup.texts * markup.text + census.inlineBytes * inlineBytePrice +
           census.written * writtenBytePrice + text * documentTextBytePrice;
}

} // namespace

uint64_t Admission::weigh(char const* body, size_t size)
{
    try {
        // Counted only as far as a request may hold values: one beyond is
        // refused unparsed anyway.
        Census const census = Census::count(body, size, Quillmere::JSON::Parsed::requestBound.values);
        return price(census.other, echoed) + price(census.data, echoed) + price(census.data, data) +
               price(census.document, echoed) + price(census.document, document) + built(census);
    } catch (std::bad_alloc const&) {
        // Too short of memory even to count it: charged beyond any limit, it
        // runs alone (and the sum of a few such charges stays far from
        // overflowing).
        return uint64_t(1) << 50;
    }
}

Admission::Broker::Broker(Admission const& admission, Quillmere::Event::Loop* loop)
    : _admission(admission), _loop(loop)
{
}

bool Admission::Broker::full(uint64_t more) const
{
    return _charged + more >= _admission.limit() || _admission.memoryShort(more);
}

bool Admission::Broker::onRoom() const
{
    EVENT_ON_LOOP_THREAD(_loop);
    // Room for one more like those in hand, on average: the next one is
    // charged only once it has come, and with less room it would most
    // likely be given back as it comes (two places that free up together
    // draw two). At most a sixteenth of the limit: one request far larger
    // than the others does not keep the small ones out.
    uint64_t const typical = _inHand > 0 ? _charged / _inHand : 0;
    return !full(std::min(typical, _admission.limit() / 16));
}

uint64_t Admission::Broker::onArrived(char const* body, size_t size)
{
    EVENT_ON_LOOP_THREAD(_loop);
    uint64_t const weight = weigh(body, size);
    _charged += weight;
    ++_inHand;
    return weight;
}

void Admission::Broker::onEnded(uint64_t weight)
{
    EVENT_ON_LOOP_THREAD(_loop);
    _charged -= std::min(weight, _charged);
    if (_inHand > 0) --_inHand;
}

bool Admission::Broker::onAnnounced(uint64_t size)
{
    EVENT_ON_LOOP_THREAD(_loop);
    return !full(size);
}

Admission::Main::Main(Admission const& admission, Quillmere::Event::Loop* loop, Begin begin)
    : _admission(admission), _loop(loop), _begin(std::move(begin)), _resume(this, 0.0), _trimming(this, 1.0)
{
}

void Admission::Main::offer(Body body, Quillmere::Rabbit::Rpc::Callback& callback)
{
    EVENT_ON_LOOP_THREAD(_loop);
    // As the broker thread weighed it, where the call says; else weighed here.
    Quillmere::Rabbit::App::Call const* call = Quillmere::Rabbit::App::Call::of(callback);
    uint64_t const weight =
        call != nullptr ? call->weight() : body != nullptr ? weigh(body->data(), body->size()) : 0;
    if (!_held.empty() || !admits(weight)) {
        // Kept as it came, and begun in its turn; the broker hands out no
        // more than the window meanwhile. Its deadline counts from its first
        // delivery, and is watched meanwhile where the broker connection is
        // served.
        uint64_t const serial = ++_serial;
        _held.push_back(Held{std::move(body), callback, serial, weight});
        // Its work does not begin yet: should its time be half gone first,
        // it is handed on, and dropped here when told so.
        if (Quillmere::Rabbit::App::Call* call = Quillmere::Rabbit::App::Call::of(callback)) {
            call->hold();
            call->whenAbandoned([this, serial] { drop(serial); });
        }
        return;
    }
    _begin(std::move(body), callback, weight);
}

bool Admission::Main::admits(uint64_t weight) const
{
    // A request alone always starts. Beside others, it starts only where
    // what it will hold fits beside what they are charged, and beside the
    // memory in use: what the others have built so far, and what they
    // built beyond their charges (a picture's pixels, what a template made
    // of what its request loaded).
    if (_running.empty()) return true;
    uint64_t const limit = _admission.limit();
    return _runningCharge + weight < limit && !_admission.memoryShort(weight);
}

void Admission::Main::started(Operation* operation, uint64_t weight)
{
    EVENT_ON_LOOP_THREAD(_loop);
    _trimming.stop();
    if (_running.emplace(operation, weight).second) _runningCharge += weight;
}

void Admission::Main::ended(Operation* operation)
{
    EVENT_ON_LOOP_THREAD(_loop);
    auto const found = _running.find(operation);
    if (found != _running.end()) {
        _runningCharge -= std::min(found->second, _runningCharge);
        _running.erase(found);
    }
    // Not from inside the operation's end: the loop's next turn begins what
    // is held.
    if (!_resume.running()) _resume.start(_loop->loop());
}

void Admission::Main::onExpired(Quillmere::Event::TimerWatcher* timer)
{
    EVENT_ON_LOOP_THREAD(_loop);
    if (timer == &_resume) return resume();
    trim();
}

void Admission::Main::resume()
{
    _resume.stop();
    while (!_held.empty() && admits(_held.front().weight)) {
        Held held = std::move(_held.front());
        _held.pop_front();
        forget(held.callback);
        _begin(std::move(held.body), held.callback, held.weight);
    }
    // Idle from now on: in a moment the memory goes back, unless requests
    // come meanwhile.
    if (_running.empty() && _held.empty()) _trimming.start(_loop->loop());
}

void Admission::Main::forget(Quillmere::Rabbit::Rpc::Callback& callback)
{
    if (Quillmere::Rabbit::App::Call* call = Quillmere::Rabbit::App::Call::of(callback)) call->whenAbandoned(nullptr);
}

void Admission::Main::drop(uint64_t serial)
{
    EVENT_ON_LOOP_THREAD(_loop);
    auto const found =
        std::find_if(_held.begin(), _held.end(), [serial](Held const& held) { return held.serial == serial; });
    if (found != _held.end()) _held.erase(found);
}

void Admission::Main::trim()
{
    if (!_running.empty() || !_held.empty()) return;
    // What requests freed stays inside the heap, where the system cannot
    // have it back; the allocator returns what is beyond the memory that
    // the next request is likely to take again.
    struct mallinfo2 const info = mallinfo2();
    if (info.fordblks > keptMemory) malloc_trim(keptMemory);
    // The arenas' free chunks go back too: the next request after a pause
    // takes them anew.
    Quillmere::XML::Arena::trim(0);
}

void Admission::Main::giveBack()
{
    EVENT_ON_LOOP_THREAD(_loop);
    // Not begun here: another consumer may have the memory for them.
    while (!_held.empty()) {
        forget(_held.front().callback);
        _held.front().callback.requeue();
        _held.pop_front();
    }
}

void Admission::Main::abandon()
{
    EVENT_ON_LOOP_THREAD(_loop);
    // Their answers could go nowhere; the operations in progress stop at
    // their next look (the client cancels their loads as it goes), and
    // whatever they answer is dropped.
    for (Held& held : _held) forget(held.callback);
    _held.clear();
}
