#pragma once

#include "responsive/countingresources.h"

#include <functional>
#include <list>
#include <string>

// The counting resources that the message builds hold (Result and
// MIMECreator): like WrappedResources (see countingresources.h for
// the holds and the settling of every load), but the problems are a list,
// which the creator may add to while it prepares, and the completion, when
// one is set, takes the list over.
//
// The completion runs at most once, at the end after run() and the last
// callback, before the object deletes itself; it may run before run()
// returns. What it throws goes to the process's failure hook.
//
// Ownership: made with new; deletes itself. Threads: the inner resources'
// loop thread. Not copyable.

namespace Quillmere::Responsive {

class CountedResources : public CountingResources {
public:
    using Completion = std::function<void(std::list<std::string>&&)>;

    // Loads through `inner`, reporting to `completion` (may be empty).
    // REQUIRES: inner is not null and outlives the object.
    CountedResources(Resources* inner, Completion completion);

    // The problems so far, oldest first.
    std::list<std::string>& problems() { return _problems; }
    std::list<std::string> const& problems() const { return _problems; }

protected:
    ~CountedResources() override = default;

    // Appends the text to the problems.
    void problem(std::string text) override;

private:
    // Calls the completion, when set, with the problems moved out.
    void finish() final;

    Completion _completion;
    std::list<std::string> _problems;
};

} // namespace Quillmere::Responsive
