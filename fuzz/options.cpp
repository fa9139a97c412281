// Command lines: the arguments (the input cut at NUL bytes) are applied to
// the service's option set with two flags beside it. Parsing reports bad
// arguments through its result, never with an exception, and what it
// collected, written back as one "--name=value" per option and the plain
// arguments after "--", parses again to the same set.

#include "fuzz.h"

#include "app/options.h"
#include "toolbox/options.h"

#include <string>
#include <vector>

namespace {

char const* flags[] = {"verbose", "foreground", nullptr};

// Parses `arguments` (after a program name) into a fresh set.
Quillmere::Toolbox::Options parsed(std::vector<std::string> const& arguments, bool permute, bool& result)
{
    std::vector<char const*> argv = {"glimmerant"};
    for (std::string const& argument : arguments) argv.push_back(argument.c_str());
    Quillmere::Toolbox::Options set(options, flags);
    set.permute(permute);
    result = set.parse(static_cast<int>(argv.size()), argv.data());
    return set;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::Input input(data, size);
    bool const permute = input.byte() % 2 == 0;
    std::string_view text = input.rest();
    std::vector<std::string> arguments;
    while (!text.empty() && arguments.size() < 64) {
        size_t const end = std::min(text.find('\0'), text.size());
        arguments.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    bool result = false;
    Quillmere::Toolbox::Options const set = parsed(arguments, permute, result);
    FUZZ_CHECK(result == set.error().empty());

    std::vector<std::string> written;
    for (char const** name = options; *name != nullptr; ++name) {
        if (set.contains(*name)) written.push_back(std::string("--") + *name + "=" + set.get(*name));
    }
    for (char const** name = flags; *name != nullptr; ++name) {
        if (set.contains(*name)) written.push_back(std::string("--") + *name);
    }
    written.push_back("--");
    for (size_t i = 0; i < set.argc(); ++i) written.push_back(set.arg(static_cast<unsigned>(i)));

    Quillmere::Toolbox::Options const again = parsed(written, true, result);
    FUZZ_CHECK(result);
    for (char const** name = options; *name != nullptr; ++name) {
        FUZZ_CHECK(again.contains(*name) == set.contains(*name));
        FUZZ_CHECK(again.get(*name) == set.get(*name));
    }
    for (char const** name = flags; *name != nullptr; ++name) FUZZ_CHECK(again.contains(*name) == set.contains(*name));
    FUZZ_CHECK(again.argc() == set.argc());
    for (size_t i = 0; i < set.argc(); ++i) FUZZ_CHECK(again.arg(static_cast<unsigned>(i)) == set.arg(static_cast<unsigned>(i)));
    return 0;
}
