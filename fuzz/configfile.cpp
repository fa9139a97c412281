// Configuration files: any bytes are read into keys and values or refused
// with the line that failed, never with an exception. What was read,
// written back one key and value a line, reads back the same. The service's
// option set takes the same file and accepts it exactly when every key is
// one of its options.

#include "fuzz.h"
#include "memoryfile.h"

#include "app/options.h"
#include "toolbox/configfile.h"
#include "toolbox/options.h"

#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Fuzz::MemoryFile file;
    file.write(std::string_view(reinterpret_cast<char const*>(data), size));

    Quillmere::Toolbox::ConfigFile config;
    bool const read = config.parse(file.path());
    FUZZ_CHECK(read == config.error().empty());

    Quillmere::Toolbox::Options set(options);
    bool const accepted = set.parse(file.path());
    if (!read) {
        FUZZ_CHECK(!accepted);
        return 0;
    }
    bool known = true;
    for (auto const& [key, value] : config.values()) {
        bool found = false;
        for (char const** name = options; *name != nullptr; ++name) found = found || key == *name;
        known = known && found;
        if (found && accepted) FUZZ_CHECK(set.get(key) == value);
    }
    FUZZ_CHECK(accepted == known);

    // A blank before the key keeps a key that starts with '#' or ';' from
    // reading as a comment; the blanks around '=' are dropped again.
    std::string written;
    for (auto const& [key, value] : config.values()) written += " " + key + " = " + value + "\n";
    file.write(written);
    Quillmere::Toolbox::ConfigFile again;
    FUZZ_CHECK(again.parse(file.path()));
    FUZZ_CHECK(again.values() == config.values());
    return 0;
}
