#pragma once

#include <cstddef>
#include <string>

// The compiled form of a template that Template keeps: native code built in
// memory (Bytecode) or a compiled template library (Library).
//
// An executor is immutable once built; each run keeps its state in its own
// Handler, so one executor may run any number of times, from several
// threads at once as long as each run has its own handler. Owned by its
// Template. Not copyable.

namespace Karvolin::Internal {

class Handler;

class Executor {
public:
    Executor() = default;
    Executor(Executor const&) = delete;
    Executor& operator=(Executor const&) = delete;
    virtual ~Executor() = default;

    // Runs the template once: appends to the handler's output, and records
    // a failure in the handler instead of throwing.
    virtual void process(Handler& handler) = 0;

    // The same template as C source text (empty when there is none).
    virtual std::string compile() = 0;

    // The output encoding name ("raw" unless the template names another).
    virtual std::string encoding() = 0;

    // Whether the template refers to any variable.
    virtual bool personalized() const = 0;

    // The bytes of literal text in the template, a hint for reserving the
    // output of a run once; 0 when unknown.
    virtual size_t outputHint() const { return 0; }

    // An estimate of the memory the executor holds, in bytes (its code, its
    // texts, its tree); 0 when unknown.
    virtual size_t footprint() const { return 0; }
};

} // namespace Karvolin::Internal
