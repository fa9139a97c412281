#pragma once

#include "browse/cache.h"
#include "browse/file.h"

#include <string>

// Waiter keeps an offered response alive while a cache stores it: it holds
// a copy of the file whose data the cache was given (or the text made from
// it that the cache was given instead), and destroys itself when the cache
// says it is done (onStored).
//
// Ownership: owns itself from the offer until onStored. Thread safety: the
// client's loop thread only.

namespace Quillmere::Browse {

class Waiter : public Cache::Storer {
public:
    explicit Waiter(File file) : _file(std::move(file)) {}
    Waiter(File file, std::string text) : _file(std::move(file)), _text(std::move(text)) {}
    ~Waiter() override = default;

    // What the cache is given: the text when there is one, else the file's
    // data.
    std::string const& data() const { return _text.empty() ? _file.data() : _text; }

    // The cache is done with the data: the waiter is gone.
    void onStored(std::string const& key) override
    {
        (void)key;
        delete this; // a waiter owns itself
    }

private:
    File _file;
    std::string _text;
};

} // namespace Quillmere::Browse
