#pragma once

// The message build as the service runs it (the asynchronous MIME build),
// driven to its end on a private loop, for tests that load from real peers
// on 127.0.0.1 and have no event loop of their own to run.

#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/restrictions.h"

#include <memory>
#include <optional>

namespace Quillmere::Responsive {
class Document;
}

namespace ResponsiveTest {

// A finished build: the message and the problems its callback got (none
// when the callback never ran).
struct PrivateBuild {
    std::unique_ptr<Quillmere::Responsive::MIME> message;
    std::optional<Quillmere::Responsive::Errors> problems;
};

// Builds `document` with `flags` through a DefaultResources within
// `restrictions`, whose private loop runs until no download is
// outstanding; what is still outstanding then is cancelled as the
// resources go, which ends the build too. Nothing is thrown for the
// build's problems: they are in the answer, as the service gets them.
// REQUIRES: not called from inside a callback of another private loop.
PrivateBuild buildPrivately(Quillmere::Responsive::Document const& document, unsigned flags,
                            Quillmere::Responsive::Restrictions const& restrictions =
                                Quillmere::Responsive::Restrictions());

} // namespace ResponsiveTest
