#pragma once

#include <exception>
#include <string>
#include <vector>

// The problems a conversion met on its way (a download that failed, a
// template that did not render), as texts in the order they were found.
// A conversion goes on after a problem; whoever asked for it decides what
// the problems mean.
//
// The texts are a plain vector, so code that collects problems into a
// std::vector<std::string>& takes an Errors as it is.
//
// A value: intentionally copyable and movable. One thread at a time.

namespace Quillmere::Responsive {

class Errors {
public:
    Errors() = default;
    Errors(Errors const&) = default;
    Errors(Errors&&) noexcept = default;
    Errors& operator=(Errors const&) = default;
    Errors& operator=(Errors&&) noexcept = default;
    virtual ~Errors() = default;

    // Adds the exception's what() at the end.
    void append(std::exception const& exception) { messages.emplace_back(exception.what()); }

    // Adds a text at the end.
    void append(std::string text) { messages.push_back(std::move(text)); }

    // Whether no problem was found.
    bool empty() const { return messages.empty(); }

    // The texts, for code that collects into a vector.
    operator std::vector<std::string>&() { return messages; }
    operator std::vector<std::string> const&() const { return messages; }

    // The problem texts, oldest first.
    std::vector<std::string> messages;
};

} // namespace Quillmere::Responsive
