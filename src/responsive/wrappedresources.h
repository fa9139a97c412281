#pragma once

#include "responsive/countingresources.h"
#include "responsive/errors.h"

#include <functional>

// The counting resources of a creator that derives from them (the HTML
// creation): every load the creator starts through it is counted, what the
// loads' callbacks throw is kept in its Errors, and when the creator has
// called run() and the last load has called back the object ends: the
// derived creator's finalize() does its final work (it may add problems to
// errors()), then the completion is called with the problems, and then the
// object deletes itself. See countingresources.h for the holds and the
// settling of every load.
//
// The completion runs exactly once, from that end; it may be called before
// run() returns. What finalize() throws becomes a problem ("unknown
// exception" for anything that is no std::exception); what the completion
// throws goes to the process's failure hook.
//
// Ownership: made with new; deletes itself. Threads: the inner resources'
// loop thread. Not copyable.

namespace Quillmere::Responsive {

class WrappedResources : public CountingResources {
public:
    using Completion = std::function<void(Errors const&)>;

    // Loads through `inner`, reporting to `completion`.
    // REQUIRES: inner is not null and outlives the object; completion is
    // not empty.
    WrappedResources(Resources* inner, Completion completion);

    // The problems so far.
    Errors& errors() { return _errors; }
    Errors const& errors() const { return _errors; }

protected:
    ~WrappedResources() override = default;

    // The final work of a derived creator, run once at the end before the
    // completion. Default: nothing.
    virtual void finalize();

    // Adds the text to the errors.
    void problem(std::string text) override;

private:
    // Runs finalize(), then the completion with the problems.
    void finish() final;

    Completion _completion;
    Errors _errors;
};

} // namespace Quillmere::Responsive
