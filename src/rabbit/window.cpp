#include "rabbit/window.h"

#include <algorithm>
#include <iterator>

namespace Quillmere::Rabbit {

std::optional<unsigned long> Window::room() const
{
    unsigned long room = 0;
    for (auto const& [number, slot] : _slots) {
        if (slot.prefetch == 0) return std::nullopt;
        if (slot.prefetch > slot.held) room += slot.prefetch - slot.held;
    }
    return room;
}

std::optional<unsigned long> Window::current() const
{
    std::optional<unsigned long> const free = room();
    if (!free || _active + *free >= liftAt()) return std::nullopt;
    return _active + *free;
}

uint64_t Window::oldestConfirmed() const
{
    for (auto const& [number, slot] : _slots) {
        if (slot.confirmed) return number;
    }
    return 0;
}

void Window::add(uint16_t count, Sends& out)
{
    // A count set on the channel holds for the subscriptions sent after it.
    if (_sentQos != count) {
        out.push_back({Send::qos, count});
        _sentQos = count;
    }
    uint64_t const number = ++_nextSlot;
    _slots[number].prefetch = count;
    out.push_back({Send::subscribe, count, number});
}

std::map<uint64_t, Window::Slot>::iterator Window::cancel(std::map<uint64_t, Slot>::iterator slot, Sends& out,
                                                          unsigned long ending)
{
    // Out of the window at once: its deliveries in hand stay in hand, and
    // nothing refills them. A stop awaits no answer: nothing is drawn
    // again, and what still comes is given back (the channel does that, the
    // window never hears of it).
    out.push_back({Send::cancel, 0, slot->first, !_stopped});
    // The broker counts it until what it brought is settled, and what it
    // may still have sent before it read the cancel: only where it had room
    // then.
    Slot const& cancelled = slot->second;
    bool const mayBring =
        !_stopped && (cancelled.prefetch == 0 || cancelled.held + ending < cancelled.prefetch);
    if (cancelled.held > 0 || mayBring) _cancelled[slot->first] = Cancelled{cancelled.held, mayBring};
    return _slots.erase(slot);
}

void Window::settle(uint64_t number)
{
    auto const found = _cancelled.find(number);
    if (found == _cancelled.end()) return;
    if (found->second.held > 0) --found->second.held;
    if (found->second.held == 0 && !found->second.mayBring) _cancelled.erase(found);
}

void Window::cancelled(uint64_t slot)
{
    // Whatever it brought came before the answer.
    auto const found = _cancelled.find(slot);
    if (found == _cancelled.end()) return;
    found->second.mayBring = false;
    if (found->second.held == 0) _cancelled.erase(found);
}

void Window::narrow(Sends& out)
{
    // Only what could bring more than the deliveries in hand: a
    // subscription whose deliveries are all in hand brings one more only as
    // one of them ends, and each end decides then (ending()).
    for (auto slot = _slots.begin(); slot != _slots.end();) {
        bool const free = slot->second.prefetch == 0 || slot->second.held < slot->second.prefetch;
        slot = free ? cancel(slot, out) : std::next(slot);
    }
}

bool Window::mayDraw(Asker& asker)
{
    if (_givenBack.empty() || _active == 0) return true;
    // Asked as for a delivery on its way: whether the largest given back
    // would be taken now. The answer has no other effect.
    return asker.fits(*std::max_element(_givenBack.begin(), _givenBack.end()));
}

void Window::open(Sends& out)
{
    if (_stopped) return;
    _open = true;
    // One delivery comes, and the window widens as the handler makes room.
    if (_slots.empty()) add(liftAt() <= 1 ? _prefetch : 1, out);
}

void Window::stop(Sends& out)
{
    _stopped = true;
    for (auto slot = _slots.begin(); slot != _slots.end();) slot = cancel(slot, out);
}

Window::Take Window::announced(uint64_t size, bool redelivered, bool counted, Asker& asker, Sends& out)
{
    // Whether the queue has delivered it before: one given back here (the
    // queue sends what it had back before anything new, so one that was not
    // delivered before means those given back went elsewhere), or one whose
    // count the queue itself keeps. A count a client wrote on a queue that
    // keeps none says nothing.
    bool returned = false;
    if (!redelivered) {
        _givenBack.clear();
    } else {
        if (auto found = std::find(_givenBack.begin(), _givenBack.end(), size); found != _givenBack.end()) {
            _givenBack.erase(found);
            returned = true;
        }
        returned = returned || (counted && _counting);
    }
    // One at a time always goes on; a stop takes what comes (and gives it
    // back).
    if (_active == 0 || !drawing()) return Take::take;
    // At the prefetch count already, it can only come from a subscription
    // cancelled since, which the broker filled before it read the cancel:
    // beyond the count, it goes back whatever it is.
    bool const full = _prefetch != 0 && _active >= _prefetch;
    if (!full && asker.fits(size)) return Take::take;
    // Room is short: the bound lifts the window no more for now.
    if (!full) _short = true;
    // Before it is given back, or taken beyond the room there is: the broker
    // sends nothing more until one in hand has ended, and then only once it
    // would fit.
    narrow(out);
    // Given back again, it would come nearer to the queue's delivery limit
    // (or, given back here before, come back again and again): taken, but
    // only one at a time so, however many come at once.
    if (returned && !_beyond && !full) return Take::beyond;
    _givenBack.push_back(size);
    return Take::giveBack;
}

void Window::arrived(uint64_t slot, uint64_t tag, Take how)
{
    // Counted against its subscription while in hand, live or cancelled
    // (one it sent before it read the cancel).
    if (auto live = _slots.find(slot); live != _slots.end()) {
        ++live->second.held;
        _from.emplace(tag, slot);
    } else if (auto counted = _cancelled.find(slot); counted != _cancelled.end()) {
        ++counted->second.held;
        _from.emplace(tag, slot);
    }
    ++_active;
    if (how == Take::beyond) _beyond = tag;
}

void Window::taken(Asker& asker, Sends& out)
{
    // With room for more, one more may come.
    ended(true, std::nullopt, asker, out);
}

std::optional<bool> Window::ending(uint64_t tag, Asker& asker, Sends& out)
{
    if (_active > 0) --_active;
    if (_beyond == tag) _beyond.reset();
    auto const from = _from.find(tag);
    if (from == _from.end()) return std::nullopt;
    uint64_t const number = from->second;
    _from.erase(from);
    auto const slot = _slots.find(number);
    if (slot == _slots.end()) {
        // Its subscription was cancelled: with its last delivery settled,
        // the broker no longer counts it (the end goes before anything
        // decided after it).
        settle(number);
        return std::nullopt;
    }
    if (slot->second.held > 0) --slot->second.held;
    // Its subscription, still live, may bring one more: the broker sends it
    // as soon as this end reaches it. Beside others in hand that is only
    // where the handler has room for it, and no delivery given back waits
    // in the queue that would not be taken now (it would be the one sent);
    // else the subscription is cancelled first, on the same channel, which
    // the broker reads in order, rather than draw one to give back.
    if (!drawing() || _active == 0) return std::nullopt;
    std::optional<bool> room;
    if (mayDraw(asker)) room = hasRoom(asker);
    if (!room.value_or(false)) {
        // Looked up again: the questions may have changed the window.
        if (auto const again = _slots.find(number); again != _slots.end()) cancel(again, out, 1);
    }
    return room;
}

void Window::ended(bool mayWiden, std::optional<bool> room, Asker& asker, Sends& out)
{
    // With nothing in hand, room is as good as new.
    if (_active == 0) _short = false;
    if (!drawing() || !current()) return;
    // With nothing in hand one always comes, whatever ended the last.
    if (_active == 0 || (mayWiden && (room ? *room : hasRoom(asker)))) widen(asker, out);
}

bool Window::hasRoom(Asker& asker)
{
    bool const room = asker.room();
    if (!room) _short = true;
    return room;
}

void Window::setAside(uint64_t tag, Sends& out)
{
    // Alone in hand it may come back here: nothing else would take its place.
    if (_active <= 1) return;
    narrow(out);
    // Its own subscription would bring one more as it ends.
    if (auto const from = _from.find(tag); from != _from.end()) {
        if (auto const slot = _slots.find(from->second); slot != _slots.end()) cancel(slot, out);
    }
}

void Window::widen(Asker& asker, Sends& out)
{
    if (!drawing()) return;
    std::optional<unsigned long> const free = room();
    if (!free || *free > 0 || _active >= liftAt()) return;
    // Past the bound nothing more, while something in hand brings the next
    // decision; with nothing in hand the rule comes first.
    if (counted() >= mostSubscriptions && _active > 0) return;
    // While a delivery given back waits in the queue, the window widens
    // beside others only once it would be taken: it would come next.
    if (!mayDraw(asker) || !drawing()) return;
    // Reaching the prefetch count, the window is lifted: one subscription
    // with the rest of the count. So it is at the last subscription the
    // bound allows (with no limit where the count sets none), unless room
    // has been short since nothing was in hand: then the broker would send
    // the rest at once only for most of it to go back as it comes, and the
    // last one brings one delivery like the others.
    bool const last = counted() + 1 >= mostSubscriptions;
    if (_active > 0 && (_active + 1 >= liftAt() || (last && !_short))) {
        return add(_prefetch != 0 ? static_cast<uint16_t>(_prefetch - _active) : 0, out);
    }
    add(1, out);
}

bool Window::confirmed(uint64_t slot)
{
    auto const live = _slots.find(slot);
    // Cancelled on its way: a stop or a narrowing.
    if (live == _slots.end()) return false;
    live->second.confirmed = true;
    return true;
}

bool Window::dropped(uint64_t slot, Sends& out)
{
    // One cancelled here ends with the cancel's answer; in a stop, or once
    // the queue is known gone, there is nothing more to say.
    auto const live = _slots.find(slot);
    if (live == _slots.end()) return false;
    // What it brought is still in hand, and counted until it is settled.
    if (live->second.held > 0) _cancelled[slot] = Cancelled{live->second.held, false};
    _slots.erase(live);
    if (_stopped || _lost) return false;
    _lost = true;
    for (auto rest = _slots.begin(); rest != _slots.end();) rest = cancel(rest, out);
    return true;
}

} // namespace Quillmere::Rabbit
