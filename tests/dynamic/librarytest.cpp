#include "dynamic/function.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <pthread.h>

using Quillmere::Dynamic::Function;
using Quillmere::Dynamic::Library;
using Quillmere::Dynamic::OptionalFunction;

namespace {

char const* uuidNames[] = {"libuuid.so", "libuuid.so.1", nullptr};
char const* missingNames[] = {"libglimmerant-missing-a.so", "libglimmerant-missing-b.so", nullptr};
char const* thirdNames[] = {"libglimmerant-missing-a.so", "libglimmerant-missing-b.so", "libuuid.so.1", nullptr};
char const* emptyNames[] = {nullptr};
char const* pathNames[] = {"/lib/x86_64-linux-gnu/libuuid.so.1", "./libuuid.so.1", nullptr};

// Whether a library is loaded in the process right now, without loading it.
bool loaded(char const* soname)
{
    void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(Library, FirstLoadableNameWins)
{
    Library library(uuidNames);
    ASSERT_TRUE(library.valid());
    // libuuid.so is the development link and may be absent; libuuid.so.1 is not.
    ASSERT_NE(library.handle()->name(), nullptr);
    EXPECT_TRUE(library.handle()->openedByName());
}

TEST(Library, OnlyTheThirdNameOpens)
{
    Library library(thirdNames);
    ASSERT_TRUE(library.valid());
    EXPECT_STREQ(library.handle()->name(), "libuuid.so.1");
}

TEST(Library, NothingOpens)
{
    for (auto* names : {missingNames, emptyNames, pathNames}) {
        Library library(names);
        EXPECT_FALSE(library.valid());

        OptionalFunction<void(unsigned char*)> optional(library, "uuid_generate");
        EXPECT_FALSE(optional);
        unsigned char out[16];
        EXPECT_THROW(optional(out), std::bad_function_call);

        try {
            Function<void(unsigned char*)> required(library, "uuid_generate");
            FAIL() << "a required binding from a library that did not open must throw";
        } catch (std::runtime_error const& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Method uuid_generate not found ", 0), 0u) << error.what();
        }
    }
}

TEST(Library, PathsAreNeverOpened)
{
    // Only bare sonames are looked up, through the system's search path.
    Library library(pathNames);
    EXPECT_FALSE(library.valid());
    EXPECT_STREQ(library.handle()->name(), "./libuuid.so.1");
}

TEST(Function, PresentAndAbsentSymbols)
{
    Library library(uuidNames);
    ASSERT_TRUE(library.valid());

    Function<void(unsigned char*)> generate(library, "uuid_generate");
    Function<void(unsigned char const*, char*)> unparse(library, "uuid_unparse");
    unsigned char uuid[16] = {};
    char text[37] = {};
    generate(uuid);
    unparse(uuid, text);
    EXPECT_EQ(std::strlen(text), 36u);
    EXPECT_EQ(text[8], '-');
    // Version 4 (random) or 1 (time-based), whichever libuuid chose.
    EXPECT_TRUE(text[14] == '4' || text[14] == '1') << text;

    OptionalFunction<int(int)> absent(library, "glimmerant_no_such_function");
    EXPECT_FALSE(absent);
    EXPECT_THROW(absent(1), std::bad_function_call);

    try {
        Function<int(int)> required(library, "glimmerant_no_such_function");
        FAIL();
    } catch (std::runtime_error const& error) {
        std::string text = error.what();
        EXPECT_EQ(text.rfind("Method glimmerant_no_such_function not found ", 0), 0u) << text;
        // The reason comes from the dynamic linker and names the symbol.
        EXPECT_NE(text.find("undefined symbol"), std::string::npos) << text;
    }
}

TEST(Function, RunningProgram)
{
    Library program;
    ASSERT_TRUE(program.valid());
    EXPECT_FALSE(program.handle()->openedByName());
    Function<int(pthread_t, char const*)> setName(program, "pthread_setname_np");
    EXPECT_EQ(setName(pthread_self(), "loadertest"), 0);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "loadertest");
}

TEST(Function, KeepsTheLibraryLoadedAfterTheLibraryIsGone)
{
    // libmagic is never linked into this program, so whether it is loaded
    // shows exactly whether our handle keeps it open.
    static char const* magicNames[] = {"libmagic.so.1", nullptr};
    ASSERT_FALSE(loaded("libmagic.so.1"));
    auto library = std::make_unique<Library>(magicNames);
    ASSERT_TRUE(library->valid());
    auto function = std::make_unique<OptionalFunction<char const*(void*)>>(*library, "magic_error");
    EXPECT_TRUE(*function);
    library.reset();
    EXPECT_TRUE(loaded("libmagic.so.1"));
    function.reset();
    EXPECT_FALSE(loaded("libmagic.so.1"));
}

TEST(Function, FailedRequiredBindingIsRetried)
{
    // The wrapper pattern: a function-local static whose construction throws
    // stays unmade, so the next call tries again.
    int attempts = 0;
    auto wrapper = [&attempts]() {
        ++attempts;
        static Library library(missingNames);
        static Function<int()> function(library, "nothing_here");
        return function();
    };
    EXPECT_THROW(wrapper(), std::runtime_error);
    EXPECT_THROW(wrapper(), std::runtime_error);
    EXPECT_EQ(attempts, 2);
}

} // namespace
