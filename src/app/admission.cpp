#include "app/admission.h"

#include "app/census.h"
#include "json/parsed.h"
#include "rabbit/appcall.h"
#include "xml/arena.h"
#include "amqp/envelope.h"
#include "toolbox/budget.h"
#include "toolbox/heap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace {

// The try of a request stopped for memory that reserves the whole limit,
// and so runs alone (see admission.h).
constexpr unsigned aloneTry = 3;

} // namespace

Admission::Admission(uint64_t limit) : _limit(limit)
{
    // The process has one admission, and its limit is the one its counts
    // stop requests at.
    Quillmere::Toolbox::Memory::limit(limit);
}

uint64_t Admission::memoryInUse()
{
    int64_t const total = Quillmere::Toolbox::Memory::total();
    return total > 0 ? static_cast<uint64_t>(total) : 0;
}

bool Admission::memoryShort(uint64_t more) const
{
    // Beyond the limit by itself.
    if (more >= _limit) return true;
    return memoryInUse() >= _limit - more;
}

namespace {

// What each kind of value is likely to hold, in bytes, while its request is
// in hand: parsed (a value of the JSON library is some 300 bytes, an array
// a list of its own beside it), echoed in the answer (a string's or a
// number's bytes twice: the value and the answer's text), made into
// template data besides where it is "data", and built into the message
// where it is the document, with what the document's strings are likely to
// make once built (their markup's trees, inline files). Measured with the
// daemon's own counts (bench/app's charge benchmark), one kind of value at a
// time; what a build makes beyond (a template's loop, what it loads) is
// counted as it is made, and its estimate decides only when it starts.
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

// For each "<" of the document's strings: a tag, and what the HTML parser's
// tree and the message make of it and of the text beside it (an element
// some 950 bytes, a text some 250; an end tag makes nothing); for each "="
// in a string with a tag, an attribute (some 550 bytes).
constexpr uint64_t tagPrice = 600;
constexpr uint64_t attributePrice = 500;
// For each byte of an inline file as written (base64): decoded, and encoded
// and signed in the message, and in the answer.
constexpr uint64_t inlineBytePrice = 5;
// For each byte of the document's own text (its strings but its inline
// files) beyond the price of a string's bytes: what the build makes of it,
// the same copies (2 MB of a text block or an html block's paragraph hold
// 21 to 29 MB).
constexpr uint64_t documentTextBytePrice = 9;

uint64_t built(Census const& census)
{
    uint64_t const text = census.document.stringBytes - std::min(census.document.stringBytes, census.inlineBytes);
    return census.tags * tagPrice + census.attributes * attributePrice + census.inlineBytes * inlineBytePrice +
           text * documentTextBytePrice;
}

} // namespace

uint64_t Admission::weigh(char const* body, size_t size)
{
    // Counted only as far as a request may hold values: one beyond is
    // refused unparsed anyway.
    Census const census = Census::count(body, size, Quillmere::JSON::Parsed::requestBound.values);
    return price(census.other, echoed) + price(census.data, echoed) + price(census.data, data) +
           price(census.document, echoed) + price(census.document, document) + built(census);
}

Admission::Broker::Broker(Admission& admission, Quillmere::Event::Loop* loop)
    : _admission(admission), _loop(loop)
{
}

uint64_t Admission::Broker::charged() const
{
    int64_t const relief = _admission.relief();
    if (relief <= 0) return _charged + static_cast<uint64_t>(-relief);
    return _charged > static_cast<uint64_t>(relief) ? _charged - static_cast<uint64_t>(relief) : 0;
}

bool Admission::Broker::full(uint64_t more) const
{
    return charged() + more >= _admission.limit() || _admission.memoryShort(more);
}

bool Admission::Broker::onRoom() const
{
    EVENT_ON_LOOP_THREAD(_loop);
    // Room for one more like those in hand, on average: the next one is
    // charged only once it has come, and with less room it would most
    // likely be given back as it comes (two places that free up together
    // draw two). At most a sixteenth of the limit: one request far larger
    // than the others does not keep the small ones out.
    uint64_t const inHand = _admission.inHand();
    uint64_t const typical = inHand > 0 ? charged() / inHand : 0;
    return !full(std::min(typical, _admission.limit() / 16));
}

uint64_t Admission::Broker::onArrived(char const* body, size_t size)
{
    EVENT_ON_LOOP_THREAD(_loop);
    uint64_t const weight = weigh(body, size);
    _charged += weight;
    _admission._inHand.fetch_add(1, std::memory_order_relaxed);
    return weight;
}

bool Admission::Broker::onEnded(uint64_t weight)
{
    EVENT_ON_LOOP_THREAD(_loop);
    _charged -= std::min(weight, _charged);
    uint64_t const inHand = _admission.inHand();
    if (inHand > 0) _admission._inHand.store(inHand - 1, std::memory_order_relaxed);
    return inHand <= 1;
}

bool Admission::Broker::onAnnounced(uint64_t size)
{
    EVENT_ON_LOOP_THREAD(_loop);
    return !full(size);
}

Admission::Main::Main(Admission& admission, Quillmere::Event::Loop* loop, Begin begin, double patience)
    : _admission(admission), _loop(loop), _begin(std::move(begin)), _patience(patience), _resume(this, 0.0),
      _patient(this, patience), _waits(this, patience), _trimming(this, 1.0)
{
    Quillmere::Toolbox::Heap::ended();
}

void Admission::Main::offer(Body body, Quillmere::Rabbit::Rpc::Callback& callback)
{
    EVENT_ON_LOOP_THREAD(_loop);
    // As the broker thread weighed it, where the call says; else weighed here.
    Quillmere::Rabbit::App::Call* call = Quillmere::Rabbit::App::Call::of(callback);
    uint64_t const weight =
        call != nullptr ? call->weight() : body != nullptr ? weigh(body->data(), body->size()) : 0;
    Waiting waiting{std::move(body), callback, 0, Try{0, weight}, weight, nullptr, Fetched(), 0};
    // Past those held before it only as a small one.
    bool const asSmall = goesAsSmall(waiting);
    if (!startsNow(waiting) || (!asSmall && !_held.empty())) {
        // Kept as it came, and begun in its turn; the broker hands out no
        // more than the window meanwhile. Its deadline counts from its first
        // delivery, and is watched meanwhile where the broker connection is
        // served.
        uint64_t const serial = waiting.serial = ++_serial;
        _held.push_back(std::move(waiting));
        // Its work does not begin yet: should its time be half gone first,
        // it is handed on, and dropped here when told so.
        if (call != nullptr) {
            call->hold();
            call->whenAbandoned([this, serial] { drop(serial); });
        }
        tally();
        // A small one gives way to what waits only for the small ones in
        // progress, or fits by now (the memory in use fell since the last
        // end): the loop's next turn begins them in their order.
        if (asSmall && !_resume.running()) _resume.start(_loop->loop());
        return;
    }
    start(std::move(waiting));
}

bool Admission::Main::buildsAgain(Try attempt, Quillmere::Toolbox::Memory::Account const& account) const
{
    // Stopped only because others held the rest, or waited beside it: by
    // itself (its own count and the process's) it stayed below the limit.
    // A try that ran alone twice after what waited beside it went, and
    // stopped again, does not fit whatever the figures say of what the
    // process held for others.
    return account.stopped() && !account.alonePasses() && attempt.count <= aloneTry + 1;
}

uint64_t Admission::Main::keptBeside(Quillmere::Rabbit::Rpc::Callback const& callback) const
{
    int64_t kept = std::max<int64_t>(0, Quillmere::Toolbox::Memory::heldForRequests());
    for (Waiting const& waiting : _again) {
        if (&waiting.callback.impl() != &callback.impl()) kept += std::max<int64_t>(0, waiting.account->held());
    }
    return static_cast<uint64_t>(kept);
}

void Admission::Main::clearFor(Quillmere::Rabbit::Rpc::Callback const& callback)
{
    // Those not begun go back to the queue; those waiting to be built again
    // are handed back with their texts and their time, for whichever
    // consumer has room (this one, once this try has run); neither holds
    // anything here meanwhile. The free chunks kept for libxml2's trees go
    // back too: the picture that stopped it may need that room.
    giveBack();
    std::deque<Waiting> kept;
    for (Waiting& waiting : _again) {
        Quillmere::Rabbit::App::Call* call = Quillmere::Rabbit::App::Call::of(waiting.callback);
        if (&waiting.callback.impl() == &callback.impl() || call == nullptr) {
            kept.push_back(std::move(waiting));
            continue;
        }
        forget(waiting.callback);
        if (!call->handBack(waiting.body)) kept.push_back(std::move(waiting));
    }
    _again.swap(kept);
    Quillmere::XML::Arena::trim(0);
    _cleared = _loop->now();
    tally();
}

bool Admission::Main::drained() const
{
    uint64_t const held = static_cast<uint64_t>(std::max<int64_t>(0, Quillmere::Toolbox::Memory::heldForRequests()));
    if (held <= _admission.limit() / 64) return true;
    // The requests cleared away hold their texts (or their bodies) until
    // the broker has taken their copies, which a busy broker takes its time
    // over: they are waited for however long that is, as they go in any
    // case (or the connection with them). They are those in hand that are
    // none of the ones here.
    if (_admission.inHand() > _again.size() + _held.size() + _running.size()) return false;
    // The rest (answers on their way to the broker, bodies that were still
    // coming) goes within moments; a try waits for it a moment at the most.
    return _loop->now() - _cleared >= _patience;
}

void Admission::Main::stopped(Quillmere::Rabbit::Rpc::Callback const& callback, Try attempt, Account const& account,
                              std::function<Body()> const& text, std::string const& note, Fetched fetched)
{
    EVENT_ON_LOOP_THREAD(_loop);
    if (account && buildsAgain(attempt, *account)) {
        try {
            again(text(), callback, attempt, account, std::move(fetched));
            // A try that ran alone stopped beside what others kept here:
            // they go, so that its next try has all there is (where they
            // keep enough to matter).
            if (attempt.count >= aloneTry && keptBeside(callback) > _admission.limit() / 64) clearFor(callback);
            return;
        } catch (...) {
            // No memory even for its text: answered with the budget's.
        }
    }
    _refused.fetch_add(1, std::memory_order_relaxed);
    try {
        std::string const problem = Quillmere::Toolbox::Budget::memoryProblem();
        Quillmere::Rabbit::Rpc::Callback answer(callback);
        answer.fail(500, AMQP::Envelope(problem.data(), problem.size()), note);
    } catch (...) {
        // No memory for the answer: the request ends at its deadline.
    }
}

void Admission::Main::again(Body text, Quillmere::Rabbit::Rpc::Callback const& callback, Try attempt,
                            Account account, Fetched fetched)
{
    // What the stopped try showed it needs, and at least twice its figure,
    // so that a build stopped early on is not stopped again at every step;
    // from the fourth try on, the whole limit: it runs alone.
    uint64_t const limit = _admission.limit();
    int64_t const counted = std::max(account->peak(), account->stop().held);
    uint64_t const figure = std::max<uint64_t>(counted > 0 ? static_cast<uint64_t>(counted) : 0,
                                               attempt.figure > limit / 2 ? limit : 2 * attempt.figure);
    Try const next{attempt.count + 1, attempt.count + 1 >= aloneTry ? limit : std::min(figure, limit)};
    // A try built again that stops again stopped beside what is in progress
    // still: the next, whose figure is no surer, waits a moment for that to
    // hold less or end.
    if (attempt.count > 0) {
        _stoppedAgain = _loop->now();
        uint64_t const inUse = memoryInUse();
        _stoppedBeside = inUse - std::min(inUse, static_cast<uint64_t>(std::max<int64_t>(account->held(), 0)));
    }
    Quillmere::Rabbit::App::Call* call = Quillmere::Rabbit::App::Call::of(callback);
    uint64_t const serial = ++_serial;
    _again.push_back(Waiting{std::move(text), callback, serial, next, call != nullptr ? call->weight() : 0,
                             std::move(account), std::move(fetched), next.figure});
    _builtAgain.fetch_add(1, std::memory_order_relaxed);
    // It has begun: it is not handed on, but its deadline may still end it.
    if (call != nullptr) call->whenAbandoned([this, serial] { drop(serial); });
    tally();
    if (!_resume.running()) _resume.start(_loop->loop());
}

uint64_t Admission::Main::reserved() const
{
    // The whole count, and for each request in progress what its figure
    // says it may still take.
    uint64_t reserved = memoryInUse();
    for (auto const& [operation, running] : _running) {
        int64_t const held = running.account ? running.account->held() : 0;
        if (held < 0 || static_cast<uint64_t>(held) < running.attempt.figure) {
            reserved += running.attempt.figure - static_cast<uint64_t>(std::max<int64_t>(held, 0));
        }
    }
    return reserved;
}

uint64_t Admission::Main::others(Waiting const& waiting) const
{
    // What a request to be built again holds while it waits is part of what
    // its next try takes: it never waits for that.
    uint64_t const taken = reserved();
    int64_t const own = waiting.account ? waiting.account->held() : 0;
    return own > 0 ? taken - std::min(taken, static_cast<uint64_t>(own)) : taken;
}

bool Admission::Main::admits(Waiting const& waiting) const
{
    // A request alone always starts. Beside others, it starts only where
    // what it is likely to hold fits beside what they hold or will hold,
    // and beside the rest of the memory in use.
    if (_running.empty()) return true;
    uint64_t const limit = _admission.limit();
    uint64_t const taken = others(waiting);
    return taken < limit && waiting.attempt.figure < limit - taken;
}

bool Admission::Main::passes(uint64_t figure) const
{
    // While a try built again builds, the next waits for it, not for room:
    // requests start beside it as room allows.
    return _again.empty() || building() || figure <= _again.front().credit;
}

bool Admission::Main::goesAsSmall(Waiting const& waiting) const
{
    return waiting.attempt.count == 0 && small(waiting.attempt.figure) &&
           (_again.empty() || _again.front().attempt.figure < _admission.limit());
}

bool Admission::Main::startsSmall(Waiting const& waiting) const
{
    // A small request built no longer than a moment: it waits for room,
    // but for no other request. Together they keep a try waiting for room
    // out a 16th of the limit at the most, and they end within moments.
    // One that runs alone waits for nothing to be in progress: they pass it
    // only as others do (goesAsSmall()).
    if (!goesAsSmall(waiting)) return false;
    uint64_t const limit = _admission.limit();
    // Each small one in progress counts as a small one at the most: one that
    // has grown beyond (a picture it measures) holds what it holds whether
    // or not others pass, and the room decides on that (admits()).
    uint64_t share = 0;
    uint64_t smallOnes = 0;
    for (auto const& [operation, running] : _running) {
        if (!small(running.attempt.figure)) continue;
        int64_t const held = running.account ? running.account->held() : 0;
        uint64_t const counted = std::max<uint64_t>(running.attempt.figure, held > 0 ? static_cast<uint64_t>(held) : 0);
        share += std::min(counted, limit / 64);
        smallOnes += counted;
    }
    if (share + waiting.attempt.figure > limit / 16 || !admits(waiting)) return false;
    // The next that waits for room, where it waits for the small ones only:
    // they let it start, so that a stream of them never keeps it waiting.
    auto const waitsForSmallOnes = [&](Waiting const& next) {
        uint64_t const taken = others(next);
        uint64_t const without = taken - std::min(taken, smallOnes);
        return without < limit && next.attempt.figure < limit - without;
    };
    if (!_again.empty() && !building()) return !waitsForSmallOnes(_again.front());
    if (!_held.empty() && &_held.front() != &waiting && passes(_held.front().attempt.figure)) {
        return !waitsForSmallOnes(_held.front());
    }
    return true;
}

bool Admission::Main::startsNow(Waiting const& waiting) const
{
    return goesAsSmall(waiting) ? startsSmall(waiting) : passes(waiting.attempt.figure) && admits(waiting);
}

double Admission::Main::youngestBuild() const
{
    double latest = longAgo;
    for (auto const& [operation, running] : _running) {
        if (running.attempt.count > 0) latest = std::max(latest, running.started);
    }
    return latest;
}

bool Admission::Main::building() const
{
    double const now = _loop->now();
    if (!_running.empty() && now - _stoppedAgain < _patience && memoryInUse() >= _stoppedBeside) return true;
    return now - youngestBuild() < _patience;
}

void Admission::Main::awaitDraining()
{
    _patient.stop();
    _patient.set(_patience / 10);
    _patient.start(_loop->loop());
}

void Admission::Main::awaitBuilds()
{
    // Looked at again once the youngest of them waits for its downloads.
    double const after = std::max(_stoppedAgain, youngestBuild()) + _patience - _loop->now();
    _patient.stop();
    _patient.set(after > 0 ? after : 0.0);
    _patient.start(_loop->loop());
}

void Admission::Main::start(Waiting waiting)
{
    // A request of its own started past the next try to be built again,
    // which waits for room: its credit goes down by it.
    // A small one takes nothing off it (see startsSmall()).
    if (waiting.attempt.count == 0 && !goesAsSmall(waiting) && !_again.empty() && !building()) {
        _again.front().credit -= std::min(_again.front().credit, waiting.attempt.figure);
    }
    uint64_t const limit = _admission.limit();
    uint64_t const taken = others(waiting);
    uint64_t const admitted = std::min(waiting.attempt.figure, taken < limit ? limit - taken : 0);
    Account account = std::move(waiting.account);
    if (account) {
        account->again(admitted);
    } else {
        account = std::make_shared<Quillmere::Toolbox::Memory::Account>(admitted);
    }
    _startingWeight = waiting.weight;
    // Its parse takes a while: a try built again is charged its figure
    // meanwhile, as once in progress (above all one that runs alone: the
    // broker thread would see room otherwise, and draw requests whose
    // bodies then sit beside it).
    _starting = waiting.attempt;
    tally();
    try {
        _begin(std::move(waiting.body), waiting.callback, waiting.attempt, std::move(account),
               std::move(waiting.fetched));
    } catch (...) {
        startedNone();
        throw;
    }
    // Answered without an operation (refused while its body was parsed, a
    // body that is no document) or waiting to be built again: it has ended
    // here, and what its parse freed is the heap's to keep or give back, as
    // after any operation.
    if (_starting) startedNone();
}

void Admission::Main::startedNone()
{
    _starting.reset();
    tally();
    rest();
}

void Admission::Main::started(Operation* operation, Try attempt, Account account)
{
    EVENT_ON_LOOP_THREAD(_loop);
    _trimming.stop();
    _starting.reset();
    _running.emplace(operation, Running{attempt, _startingWeight, std::move(account), _loop->now()});
    tally();
}

void Admission::Main::ended(Operation* operation)
{
    EVENT_ON_LOOP_THREAD(_loop);
    auto const found = _running.find(operation);
    if (found != _running.end()) {
        // One that ends other than stopped changes what a try built again
        // that stopped again stopped beside.
        Account const& account = found->second.account;
        if (!account || !account->stopped()) _stoppedAgain = longAgo;
        _running.erase(found);
    }
    // Not from inside the operation's end: the loop's next turn begins what
    // is held.
    rest();
}

void Admission::Main::rest()
{
    EVENT_ON_LOOP_THREAD(_loop);
    if (!_resume.running()) _resume.start(_loop->loop());
}

void Admission::Main::onExpired(Quillmere::Event::TimerWatcher* timer)
{
    EVENT_ON_LOOP_THREAD(_loop);
    if (timer == &_resume || timer == &_patient) return resume();
    if (timer == &_waits) return tally();
    trim();
}

void Admission::Main::resume()
{
    _resume.stop();
    // What builds freed goes back where the heap keeps too much of it
    // resident beside the counts (toolbox/heap.h).
    Quillmere::Toolbox::Heap::ended();
    while (startOne()) {
    }
    tally();
    // Idle from now on: in a moment the memory goes back, unless requests
    // come meanwhile. Counted from the last end, whichever way it came
    // (an operation's, or one without an operation that started none).
    if (_running.empty() && _held.empty() && _again.empty()) {
        _trimming.stop();
        _trimming.start(_loop->loop());
    }
}

bool Admission::Main::startOne()
{
    check();
    // Those to be built again first, in the order they stopped, each as
    // soon as its figure fits; a try that runs alone once nothing else is
    // in progress.
    if (!_again.empty()) {
        Waiting const& next = _again.front();
        bool const alone = next.attempt.figure >= _admission.limit();
        bool const builds = !alone && building();
        if (builds) awaitBuilds();
        // A try that runs alone after what waited beside it went waits for
        // what is still on its way to go too (see clearFor()).
        bool const waits = alone && _running.empty() && next.attempt.count > aloneTry && !drained();
        if (waits) awaitDraining();
        if (!builds && !waits && (alone ? _running.empty() : admits(next))) {
            Waiting waiting = std::move(_again.front());
            _again.pop_front();
            forget(waiting.callback);
            start(std::move(waiting));
            return true;
        }
    }
    // Then the held ones, in the order they came; a small one past those
    // before it that wait for room.
    auto found = _held.begin();
    if (found != _held.end() && !startsNow(*found)) {
        found = std::find_if(_held.begin(), _held.end(), [this](Waiting const& one) { return startsSmall(one); });
    }
    if (found == _held.end()) return false;
    Waiting waiting = std::move(*found);
    _held.erase(found);
    forget(waiting.callback);
    start(std::move(waiting));
    return true;
}

void Admission::Main::forget(Quillmere::Rabbit::Rpc::Callback const& callback)
{
    if (Quillmere::Rabbit::App::Call* call = Quillmere::Rabbit::App::Call::of(callback)) call->whenAbandoned(nullptr);
}

void Admission::Main::drop(uint64_t serial)
{
    EVENT_ON_LOOP_THREAD(_loop);
    auto const match = [serial](Waiting const& waiting) { return waiting.serial == serial; };
    auto const found = std::find_if(_held.begin(), _held.end(), match);
    if (found != _held.end()) {
        _held.erase(found);
        tally();
        return;
    }
    // What it held (its text, what its loads fetched, which end now) is
    // free now: others may begin.
    auto const waiting = std::find_if(_again.begin(), _again.end(), match);
    if (waiting != _again.end()) _again.erase(waiting);
    tally();
    if (!_resume.running()) _resume.start(_loop->loop());
}

void Admission::Main::tally()
{
    // Charged while they wait what they hold (but the next of them, where
    // its try runs alone: the limit, so that no request more comes while
    // it waits for the others to end), a try built again in progress its
    // figure while it builds, and, while either is in hand, a held request
    // its body.
    int64_t relief = 0;
    uint64_t const limit = _admission.limit();
    for (Waiting const& waiting : _again) {
        bool const alone = &waiting == &_again.front() && waiting.attempt.figure >= limit;
        int64_t const charge = alone ? static_cast<int64_t>(limit) : std::max<int64_t>(waiting.account->held(), 0);
        relief += static_cast<int64_t>(waiting.weight) - charge;
    }
    bool const startingAgain = _starting && _starting->count > 0;
    bool stoppedInHand = !_again.empty() || startingAgain;
    if (startingAgain) relief += static_cast<int64_t>(_startingWeight) - static_cast<int64_t>(_starting->figure);
    // A try built again in progress, once it waits for its downloads, only
    // what it holds (but one that runs alone); the tally is taken again as
    // the next one comes to wait.
    double const now = _loop->now();
    std::optional<double> nextWaits;
    for (auto const& [operation, running] : _running) {
        if (running.attempt.count == 0) continue;
        stoppedInHand = true;
        int64_t charge = static_cast<int64_t>(running.attempt.figure);
        double const waitsAt = running.started + _patience;
        if (running.attempt.figure < limit && waitsAt <= now) {
            charge = running.account ? std::max<int64_t>(running.account->held(), 0) : 0;
        } else if (running.attempt.figure < limit && (!nextWaits || waitsAt < *nextWaits)) {
            nextWaits = waitsAt;
        }
        relief += static_cast<int64_t>(running.weight) - charge;
    }
    _waits.stop();
    if (nextWaits) {
        _waits.set(*nextWaits - now);
        _waits.start(_loop->loop());
    }
    // While requests stopped for memory are in hand, those held wait for
    // them (their figures, their credit), holding only their bodies: were
    // they charged their estimates, the window would stay shut for as long
    // as the others take to be built again, and every request behind them
    // in the queue, small ones too, would wait as long. Otherwise a held
    // request is charged its estimate, so that the daemon takes what it
    // can begin and leaves the rest to the queue for another daemon.
    if (stoppedInHand) {
        for (Waiting const& waiting : _held) {
            uint64_t const body = waiting.body != nullptr ? waiting.body->size() : 0;
            relief += static_cast<int64_t>(waiting.weight - std::min(waiting.weight, body));
        }
    }
    _admission.relieve(relief);
    _waitingAgain.store(_again.size(), std::memory_order_relaxed);
    _waitingHeld.store(_held.size(), std::memory_order_relaxed);
}

void Admission::Main::check() const
{
#ifndef NDEBUG
    auto const fail = [](char const* what) {
        std::fprintf(stderr, "admission: %s\n", what);
        std::abort();
    };
    uint64_t const limit = _admission.limit();
    for (Waiting const& waiting : _held) {
        if (waiting.attempt.count != 0 || waiting.account || waiting.fetched || waiting.credit != 0) {
            fail("a held request is on its first try, with no account, nothing fetched and no credit");
        }
    }
    uint64_t serial = 0;
    for (Waiting const& waiting : _again) {
        if (waiting.attempt.count == 0 || !waiting.account) fail("a request built again has tried and has its account");
        if (waiting.serial <= serial) fail("those built again wait in the order they stopped");
        serial = waiting.serial;
        if (waiting.attempt.figure > limit) fail("no figure passes the limit");
        if (waiting.attempt.count >= aloneTry && waiting.attempt.figure != limit) {
            fail("from the fourth try on, a try runs alone");
        }
        if (waiting.credit > waiting.attempt.figure) fail("the credit of a try is within its figure");
    }
#endif
}

void Admission::Main::trim()
{
    if (!_running.empty() || !_held.empty() || !_again.empty()) return;
    // What requests freed goes back but what the next request is likely
    // to take again (toolbox/heap.h), and the arenas' free chunks: the next
    // request after a pause takes them anew.
    Quillmere::Toolbox::Heap::idle();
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
    tally();
    // Those waiting to be built again have begun: they are still built, and
    // the stop waits for their answers.
    if (!_again.empty() && !_resume.running()) _resume.start(_loop->loop());
}

void Admission::Main::abandon()
{
    EVENT_ON_LOOP_THREAD(_loop);
    // Their answers could go nowhere; the operations in progress stop at
    // their next look (the client cancels their loads as it goes), and
    // whatever they answer is dropped.
    for (Waiting& waiting : _held) forget(waiting.callback);
    _held.clear();
    for (Waiting& waiting : _again) forget(waiting.callback);
    _again.clear();
    tally();
}
