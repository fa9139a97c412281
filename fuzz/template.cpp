// Templates of one syntax version (TEMPLATE_SYNTAX, 1 or 2), compiled from
// the bytes as they come and, when they compile, run against a small data
// set without escaping and with one of the escapings. The only outcomes
// allowed are a compile error (or the back end's refusal, both
// std::runtime_error), then an output or a RunTimeError; the run's budget
// bounds its operations and its text. A crash, a read past the text or an
// exception escaping from compiled code is a fault.

#include "fuzz.h"

#include "support/templatedata.h"

#include "karvolin/buffer.h"
#include "karvolin/data.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/template.h"

#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Karvolin::Data const sample = Glimmerant::Testing::sample();
    std::unique_ptr<Karvolin::Template> compiled;
    try {
        compiled = std::make_unique<Karvolin::Template>(
            Karvolin::Buffer(reinterpret_cast<char const*>(data), size, TEMPLATE_SYNTAX));
    } catch (std::runtime_error const&) {
        return 0;
    }
    static char const* const escapings[] = {"html", "json", "url", "base64"};
    Fuzz::Random random(std::string_view(reinterpret_cast<char const*>(data), size));
    for (char const* escaping : {"raw", escapings[random.below(std::size(escapings))]}) {
        try {
            (void)compiled->process(sample, escaping);
        } catch (Karvolin::RunTimeError const&) {
        }
    }
    (void)compiled->personalized();
    (void)compiled->encoding();
    return 0;
}
