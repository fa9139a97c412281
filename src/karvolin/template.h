#pragma once

#include <cstddef>
#include <memory>
#include <string>

// A compiled template: the engine's public face. A caller wraps the template
// text in a Source (usually a Buffer), builds a Template from it once, which
// tokenizes, parses and compiles the text to native code, and then renders
// it any number of times against personalisation data. A source whose
// library() is true names a compiled template library instead (a shared
// object built from the C text that compile() gives), which is loaded and
// run in place of native code.
//
//   Karvolin::Template compiled(Karvolin::Buffer("Hello {$name}", 2));
//   std::string text = compiled.process(data, compiled.encoding());
//
// A text without template code (no "{" at all) is its own output: it is kept
// as it is and written by every run, without being compiled.
//
// A Template is immutable after construction and keeps no state between
// renderings: each process() call has its own run state, so the result of a
// run never depends on an earlier one, and several threads may render one
// template at the same time (each with data of its own, which is read only).
// It owns its compiled code. Not copyable: callers share a template through
// a shared pointer.

namespace Karvolin {

class Data;
class Source;

namespace Internal {
class Executor;
}

class Template {
public:
    // Compiles the source, or loads the compiled template library it names
    // (see karvolin/library.h for the libraries that are loaded). Compiling
    // charges the template's operations to the request's budget
    // (toolbox/budget.h); a text without "{" is not compiled and charges
    // nothing. Throws Karvolin::CompileError for a text that does not
    // compile ("Compile error at line 3: Syntax error"; "Too many
    // operations" for code that holds more than one run may make, found
    // while the text is parsed), Budget::Exceeded when the request's budget
    // has no room for the compile (its operations, or the memory it takes,
    // looked at as it compiles), and std::runtime_error when native code
    // cannot be made or the library cannot be loaded.
    explicit Template(Source const& source);
    Template(Template const&) = delete;
    Template& operator=(Template const&) = delete;
    virtual ~Template();

    // Renders the template once. `escaping` names the escaper that values
    // written to the output pass through (callers pass encoding()); an
    // unregistered name, "raw" included, leaves them unchanged. Literal text
    // of the template is never escaped. Throws Karvolin::RunTimeError when
    // the run fails ("RunTimeError: Division by zero"); the output written
    // before the failure is discarded.
    std::string process(Data const& data, std::string const& escaping) const;

    // Whether the output can depend on the data (the template refers to at
    // least one variable).
    bool personalized() const;

    // The template as C source text, to be compiled into a shared library
    // with the src folder on the include path; the empty string for a
    // template loaded from a library. Throws CompileError for a modifier
    // parameter the text cannot express.
    std::string compile() const;

    // An estimate of the memory the template holds (native code, syntax
    // tree, texts), in bytes; what Cache bounds.
    size_t footprint() const;

    // The output encoding: "raw", or "html" after a leading "{escape}", or
    // the name of a leading "{mode=name}".
    std::string const& encoding() const { return _encoding; }

private:
    std::unique_ptr<Internal::Executor> _executor;
    std::string _encoding;
};

} // namespace Karvolin
