#include "karvolin/cache.h"

#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "karvolin/buffer.h"
#include "karvolin/plaintext.h"
#include "karvolin/template.h"

namespace Karvolin {

namespace {

// The syntax a version number selects: every number but 1 reads as 2.
std::int64_t syntaxOf(std::int64_t version)
{
    return version == 1 ? 1 : 2;
}

// What an entry is found by. The text is a view of the entry's own copy (or,
// while looking up, of the caller's text); the hash is computed once, before
// the lock is taken.
struct Key {
    std::int64_t syntax;
    std::string_view text;
    size_t hash;
};

struct KeyHash {
    size_t operator()(Key const& key) const noexcept { return key.hash; }
};

struct KeyEqual {
    bool operator()(Key const& a, Key const& b) const noexcept { return a.syntax == b.syntax && a.text == b.text; }
};

Key keyOf(std::int64_t syntax, std::string_view text)
{
    size_t const hash = std::hash<std::string_view>{}(text);
    return Key{syntax, text, hash ^ static_cast<size_t>(syntax) * 0x9e3779b97f4a7c15ULL};
}

struct Entry {
    std::int64_t syntax;
    std::string text;
    size_t hash;
    std::shared_ptr<Template const> compiled;
    size_t bytes;

    Key key() const { return Key{syntax, text, hash}; }
};

// The bookkeeping of one entry beyond its text and template, about: the
// list node (the entry and two links), the index node (the key, the list
// position, a link and the hash), its bucket and the template's shared
// control block.
constexpr size_t entryOverhead = sizeof(Entry) + 2 * sizeof(void*) + sizeof(Key) + 4 * sizeof(void*) + 32;

} // namespace

struct Cache::State {
    mutable std::mutex mutex;
    // Most recently used first.
    std::list<Entry> entries;
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash, KeyEqual> index;
    Statistics statistics;

    // Moves a found entry to the front and hands out its template.
    std::shared_ptr<Template const> use(std::list<Entry>::iterator entry)
    {
        entries.splice(entries.begin(), entries, entry);
        return entry->compiled;
    }
};

Cache::Cache(size_t capacity) : _capacity(capacity), _state(std::make_unique<State>()) {}

Cache::~Cache() = default;

Cache& Cache::instance()
{
    // Built in place and never destroyed: templates hold native code that
    // the code generator's runtime must outlive, and threads may still
    // compile while the process exits.
    alignas(Cache) static unsigned char storage[sizeof(Cache)];
    static Cache* const cache = new (storage) Cache();
    return *cache;
}

std::shared_ptr<Template const> Cache::get(std::string_view text, std::int64_t version)
{
    if (Internal::PlainText::accepts(text.data(), text.size())) {
        return std::make_shared<Template const>(Buffer(text.data(), text.size(), version));
    }

    Key const wanted = keyOf(syntaxOf(version), text);
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        auto found = _state->index.find(wanted);
        if (found != _state->index.end()) {
            ++_state->statistics.hits;
            return _state->use(found->second);
        }
        ++_state->statistics.misses;
    }

    // Compiled without the lock: a compile may take long, and a failure
    // throws from here, keeping nothing.
    auto compiled = std::make_shared<Template const>(Buffer(text.data(), text.size(), version));

    size_t const bytes = text.size() + compiled->footprint() + entryOverhead;
    if (bytes > _capacity / 8) return compiled;
    // The entry is made before the lock is taken, and moved in under it.
    std::list<Entry> made;
    made.push_back(Entry{wanted.syntax, std::string(text), wanted.hash, compiled, bytes});

    // Evicted templates are released after the lock is given back.
    std::vector<std::shared_ptr<Template const>> evicted;
    std::lock_guard<std::mutex> lock(_state->mutex);
    State& state = *_state;
    auto found = state.index.find(wanted);
    // Another thread compiled the same text meanwhile: its template is kept.
    if (found != state.index.end()) return state.use(found->second);

    state.entries.splice(state.entries.begin(), made);
    auto const kept = state.entries.begin();
    // Indexed by a view of the entry's own text, which stays where it is
    // (list nodes do not move) until the entry goes.
    state.index.emplace(kept->key(), kept);
    state.statistics.bytes += kept->bytes;
    while (state.statistics.bytes > _capacity) {
        Entry& last = state.entries.back();
        state.statistics.bytes -= last.bytes;
        ++state.statistics.evictions;
        state.index.erase(last.key());
        evicted.push_back(std::move(last.compiled));
        state.entries.pop_back();
    }
    return compiled;
}

Cache::Statistics Cache::statistics() const
{
    std::lock_guard<std::mutex> lock(_state->mutex);
    Statistics statistics = _state->statistics;
    statistics.entries = _state->entries.size();
    return statistics;
}

void Cache::clear()
{
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->index.clear();
    dropped.swap(_state->entries);
    _state->statistics.bytes = 0;
}

} // namespace Karvolin
