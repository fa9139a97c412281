#include "html/nestingtally.h"

#include "html/nestingnames.h"

namespace Quillmere::Html::Internal {

namespace {

// Two names are one to the parsers with ASCII letters in any case alike.
using Toolbox::Ascii::equalNoCase;

using Toolbox::Ascii::lowered;

} // namespace

void AttributeWork::compare(std::string_view name)
{
    // Compared with each kept before it, up to the one it repeats: the
    // names read, a byte at a time.
    uint64_t compared = kept();
    bool repeated = false;
    if (!_many) {
        for (size_t k = 0; k < _fewCount; ++k) {
            if (equalNoCase(std::string_view(_fewNames[k], _fewSizes[k]), name)) {
                repeated = true;
                compared = k + 1;
                break;
            }
        }
    } else {
        repeated = _many->count(lowered(name)) != 0;
    }
    _steps += _each + compared * _pair + (_names + compared * name.size()) / 16;
    ++_count;
    if (repeated) return;
    _names += name.size();
    if (!_many && _fewCount < few) {
        _fewNames[_fewCount] = name.data();
        _fewSizes[_fewCount++] = name.size();
        return;
    }
    if (!_many) {
        _many = std::make_unique<std::unordered_set<std::string>>();
        for (size_t k = 0; k < _fewCount; ++k) _many->insert(lowered(std::string_view(_fewNames[k], _fewSizes[k])));
    }
    _many->insert(lowered(name));
}

} // namespace Quillmere::Html::Internal
