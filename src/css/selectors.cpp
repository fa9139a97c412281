/*
 * Feeds tokens to one selector at a time through `_current`, which points into `_list`; std::list
 * keeps that address valid while selectors are added.
 */
#include "css/selectors.h"

namespace Quillmere::CSS {

template <typename Node>
void Selectors<Node>::complete()
{
    // pop_back() destroys the object `_current` points to, so the pointer is cleared straight
    // after.
    if (_current != nullptr && _current->unsupported() && !_list.empty() && &_list.back() == _current) _list.pop_back();
    _current = nullptr;
}

template <typename Node>
Block* Selectors<Node>::process(int token, char const* text, size_t length)
{
    if (_current == nullptr) return nullptr;
    if (_current->process(token, text, length) != nullptr) return this;
    if (token == ',') {
        complete();
        _current = &_list.emplace_back();
        return this;
    }
    if (token == '{') {
        complete();
        return nullptr;
    }
    return this;
}

template <typename Node>
std::string Selectors<Node>::toString() const
{
    std::string out;
    bool first = true;
    for (auto const& selector : _list) {
        // An unsupported selector stays listed until "," or "{" completes it, so it is skipped
        // here.
        if (selector.unsupported()) continue;
        if (!first) out += ',';
        out += selector.toString();
        first = false;
    }
    return out;
}

template class Selectors<Html::Dom::Node>;

} // namespace Quillmere::CSS
