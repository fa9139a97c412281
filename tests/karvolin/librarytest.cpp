// Compiled template libraries: the C text of templates compiled with the
// system compiler into shared libraries in a private folder, loaded and
// rendered against the same data as the native code, which they must match;
// their failures, their interface, and the libraries the loader refuses.

#include "support/mutator.h"
#include "support/templatedata.h"
#include "karvolin/templatecases.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "karvolin/buffer.h"
#include "karvolin/data.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/source.h"
#include "karvolin/template.h"
#include "karvolin/variantvalue.h"

extern char** environ;

namespace {

using Karvolin::Buffer;
using Karvolin::Data;
using Karvolin::Template;
using Karvolin::VariantValue;

using Glimmerant::Testing::Mutator;
using Glimmerant::Testing::sample;

// A source that names a compiled template library.
class LibraryFile : public Karvolin::Source {
public:
    explicit LibraryFile(std::string path) : Source(2), _path(std::move(path)) {}
    char const* name() const override { return _path.c_str(); }
    bool library() const override { return true; }
    char const* data() const override { return ""; }
    size_t size() const override { return 0; }

private:
    std::string _path;
};

std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private folder under /tmp where C texts are compiled into shared
// libraries with the system compiler, several at a time. Removed with all
// it holds when the object goes.
class Workshop {
public:
    Workshop()
    {
        char name[] = "/tmp/glimmerant-library-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
        _folder = name;
    }
    Workshop(Workshop const&) = delete;
    Workshop& operator=(Workshop const&) = delete;
    ~Workshop()
    {
        wait();
        for (std::string const& file : _files) unlink(file.c_str());
        rmdir(_folder.c_str());
    }

    std::string const& folder() const { return _folder; }

    // Starts compiling `source`; returns the path the library will have.
    std::string start(std::string const& source)
    {
        std::string const base = _folder + "/t" + std::to_string(_files.size() / 3);
        std::string const c = base + ".c";
        std::string const library = base + ".so";
        std::string const log = base + ".log";
        _files.insert(_files.end(), {c, library, log});
        std::ofstream(c, std::ios::binary) << source;
        // A few compilers at a time: enough to use the cores, not so many
        // that a small machine thrashes.
        while (_running.size() >= 8) reap();
        std::vector<std::string> arguments = {"cc", "-std=c99", "-pedantic", "-Wall", "-Wextra",
                                              "-Wno-unused-parameter", "-Werror", "-O2", "-fPIC", "-shared",
                                              "-I" KARVOLIN_INCLUDE_DIR, "-o", library, c};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        int const error = posix_spawnp(&pid, "cc", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            _failures.push_back("cannot start cc");
        } else {
            _running.push_back({pid, log});
        }
        return library;
    }

    // Waits for every compiler started; returns their complaints (empty
    // when all succeeded).
    std::string wait()
    {
        while (!_running.empty()) reap();
        std::string failures;
        for (std::string const& failure : _failures) failures += failure + "\n";
        _failures.clear();
        return failures;
    }

    // Compiles one source and waits for it; the library path or a failure
    // of the test.
    std::string compile(std::string const& source)
    {
        std::string const library = start(source);
        std::string const failures = wait();
        if (!failures.empty()) throw std::runtime_error(failures);
        chmod(library.c_str(), 0755);
        return library;
    }

private:
    struct Job {
        pid_t pid;
        std::string log;
    };

    // Waits for one compiler to end.
    void reap()
    {
        int status = 0;
        pid_t const pid = waitpid(-1, &status, 0);
        if (pid <= 0) {
            _running.clear();
            return;
        }
        for (auto job = _running.begin(); job != _running.end(); ++job) {
            if (job->pid != pid) continue;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) _failures.push_back(job->log + ":\n" + readFile(job->log));
            _running.erase(job);
            break;
        }
    }

    std::string _folder;
    std::vector<std::string> _files;
    std::vector<Job> _running;
    std::vector<std::string> _failures;
};

std::string render(Template const& compiled, Data const& data)
{
    return compiled.process(data, compiled.encoding());
}

// Templates the library must render as the native code does, beyond the
// shared cases: both versions' regular expressions, doubles that only 17
// digits keep, integers at their limits, and strings with every kind of
// byte.
struct Extra {
    std::int64_t version;
    char const* text;
    std::string expected;
};

Extra const extras[] = {
    {2, "{if $name =~ '^Ad'}m{else}n{/if}{if $name =~ 'z'}m{else}n{/if}{if 'abc' =~ 'B'}m{else}n{/if}", "mnn"},
    {2, "{if $text =~ 'qu.ck'}m{/if}{if $text =~ $empty}e{/if}", "me"},
    {2, "{if 1.0e-20 > 0.0}pos{/if} {if 1.0000000000000002 > 1.0}gt{else}eq{/if} {1.0e-20 * 1.0e20}", "pos gt 1"},
    {2, "{$x = 0.1}{if $x + 0.2 == 0.30000000000000004}exact{/if}", "exact"},
    {2, "{$x = -9223372036854775808}{$x} {3 - -5} {$x - 1} {9223372036854775807 * 2}",
     "-9223372036854775808 8 9223372036854775807 -2"},
    {2, "a\"b\\c\n\td?\?/e{'q\"'}\x01\xc3\xa9\xff", "a\"b\\c\n\td?\?/eq\"\x01\xc3\xa9\xff"},
    {2, "{$blob} {if $blob == $blob2}eq{else}ne{/if}", std::string("x\0y ne", 6)},
    {2, "{$map['']}|{$u = $name|upper}{$u}|{$count|default:''}", "|ADA <&>|7"},
    {1, "{if $count > 5 and $flag}{$text|upper|replace:'QUICK':'SLOW'}{/if}", "THE SLOW BROWN FOX"},
    {1, "{foreach $map as $k => $v}{$k}={$v};{foreachelse}none{/foreach}{$x = 5}{$x * $x}", "a=first;x=1;y=2;25"},
};

TEST(Library, RendersLikeNativeCode)
{
    struct Pending {
        std::int64_t version;
        std::string text;
        std::string expected;
        std::string library;
    };
    Workshop workshop;
    std::vector<Pending> pending;
    // The C text is written from the syntax tree, which is the same for
    // both versions: the shared cases in one of them are enough (the
    // extras hold some of the other).
    for (Glimmerant::Testing::Case const& test : Glimmerant::Testing::cases) pending.push_back({2, test.text, test.expected, ""});
    for (Extra const& extra : extras) pending.push_back({extra.version, extra.text, extra.expected, ""});
    // One long template: many statements and a deep expression.
    std::string text;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        text += "{$count + " + std::to_string(i) + "},{if $count > " + std::to_string(i) + "}y{/if}";
        expected += std::to_string(7 + i) + "," + (i < 7 ? "y" : "");
    }
    std::string sum = "0";
    for (int i = 1; i <= 100; ++i) sum = "(" + sum + " + " + std::to_string(i) + " * 1.0)";
    pending.push_back({2, text + "{" + sum + "}", expected + "5050", ""});

    for (Pending& test : pending) {
        Template compiled(Buffer(test.text, test.version));
        test.library = workshop.start(compiled.compile());
    }
    std::string const failures = workshop.wait();
    ASSERT_EQ(failures, "");

    Data const data = sample();
    for (Pending const& test : pending) {
        SCOPED_TRACE(std::to_string(test.version) + ": " + test.text);
        try {
            Template native(Buffer(test.text, test.version));
            Template loaded(LibraryFile{test.library});
            EXPECT_EQ(render(native, data), test.expected);
            EXPECT_EQ(render(loaded, data), test.expected);
            EXPECT_EQ(loaded.encoding(), native.encoding());
            EXPECT_EQ(loaded.personalized(), native.personalized());
            EXPECT_EQ(loaded.compile(), "");
        } catch (std::exception const& exception) {
            ADD_FAILURE() << exception.what();
        }
    }
}

// Every part of an expression is evaluated once, as in the native code: a
// value whose text and length are both needed is looked up once (a value
// may compute its text anew at each use), and both operands of and / or
// are evaluated.
TEST(Library, EvaluatesLikeNativeCode)
{
    struct Case {
        char const* text;
        char const* expected;
        int calls;
    };
    Case const cases[] = {
        {"{if $counted|upper == 'A'}y{/if}", "y", 1},
        {"{$x = $counted|upper}{$x}{$x}", "AA", 1},
        {"{if false and $counted}a{/if}{if true or $counted}b{/if}", "b", 2},
    };
    Workshop workshop;
    std::vector<std::string> libraries;
    for (Case const& test : cases) libraries.push_back(workshop.start(Template(Buffer(test.text, 2)).compile()));
    ASSERT_EQ(workshop.wait(), "");
    for (size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].text);
        int calls = 0;
        Data data;
        data.callback("counted", [&calls]() -> VariantValue { return VariantValue(std::string(++calls, 'a')); }, false);
        EXPECT_EQ(render(Template(Buffer(cases[index].text, 2)), data), cases[index].expected);
        EXPECT_EQ(calls, cases[index].calls);
        calls = 0;
        EXPECT_EQ(render(Template(LibraryFile{libraries[index]}), data), cases[index].expected);
        EXPECT_EQ(calls, cases[index].calls);
    }
}

// A library ends a failed run through the failure callback: the caller gets
// the failure and none of the output, the process goes on, and the template
// can run again.
TEST(Library, FailuresEndTheRun)
{
    Data data = sample();
    data.callback("boom", []() -> VariantValue { throw std::runtime_error("feed unavailable"); }, false);
    struct Failure {
        char const* text;
        char const* message;
    };
    Failure const failures[] = {
        {"before {7 / 0} after", "RunTimeError: Zero division error"},
        {"{7.0 / 0}", "RunTimeError: Zero division error"},
        {"{1 / -0.0}", "RunTimeError: Zero division error"},
        {"{$count / $zero}", "RunTimeError: Zero division error"},
        {"{$price / $zero}", "RunTimeError: Zero division error"},
        {"{7 % 0}", "RunTimeError: Zero division error"},
        {"{$count % $zero}", "RunTimeError: Zero division error"},
        {"{-9223372036854775808 / -1}", "RunTimeError: Zero division error"},
        {"{$min / -1}", "RunTimeError: Zero division error"},
        {"{$min % -1}", "RunTimeError: Zero division error"},
        {"{foreach $list as $v}{$v}{if $v == 'b'}{$v / 0}{/if}{/foreach}", "RunTimeError: Zero division error"},
        {"x{if $name =~ '('}m{/if}", "RunTimeError: Invalid regular expression"},
        {"a{$boom}b", "RunTimeError: feed unavailable"},
        {"{foreach $list as $v}{$boom}{/foreach}", "RunTimeError: feed unavailable"},
    };
    Workshop workshop;
    std::vector<std::string> libraries;
    for (Failure const& failure : failures) libraries.push_back(workshop.start(Template(Buffer(failure.text, 2)).compile()));
    ASSERT_EQ(workshop.wait(), "");
    for (size_t index = 0; index < std::size(failures); ++index) {
        SCOPED_TRACE(failures[index].text);
        Template loaded(LibraryFile{libraries[index]});
        for (int run = 0; run < 2; ++run) {
            try {
                std::string const output = loaded.process(data, "raw");
                ADD_FAILURE() << "rendered " << output;
            } catch (Karvolin::RunTimeError const& error) {
                EXPECT_STREQ(error.what(), failures[index].message);
            }
        }
    }
}

// The outcome of one run: the output, or "failed" for a run that fails.
std::string outcome(Template const& compiled, Data const& data)
{
    try {
        return "output " + compiled.process(data, "html");
    } catch (Karvolin::RunTimeError const&) {
        return "failed";
    }
}

// Mutated templates, as hostile authors write them: whatever compiles
// natively must compile as C and run alike (the same output, or a failure
// in both; the texts of division failures differ by design).
TEST(Library, MutatedTemplatesRunAlike)
{
    std::vector<std::string> corpus;
    for (Glimmerant::Testing::Case const& test : Glimmerant::Testing::cases) corpus.emplace_back(test.text);
    Mutator mutator(corpus, 7,
                    {.tokens = {"{", "}", "$", "|", ":", "'", "\"", "{/if}", "{else}", "{/foreach}", " + ", " - ",
                                " * ", " / ", " % ", " == ", " =~ ", " and ", " not ", "0", "-1", "1.5", "''",
                                "$count", "$list", "$map", "$name", "|upper", "|default:''", "?\?/", "\\"}});
    Workshop workshop;
    std::vector<std::pair<std::string, std::string>> libraries;
    for (int attempt = 0; attempt < 2000 && libraries.size() < 24; ++attempt) {
        std::string const text = mutator.next();
        std::string program;
        try {
            program = Template(Buffer(text, 2)).compile();
        } catch (std::runtime_error const&) {
            continue;
        }
        libraries.emplace_back(text, workshop.start(program));
    }
    ASSERT_EQ(workshop.wait(), "");
    EXPECT_EQ(libraries.size(), 24U);
    Data const data = sample();
    for (auto const& [text, library] : libraries) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(outcome(Template(LibraryFile{library}), data), outcome(Template(Buffer(text, 2)), data));
    }
}

// Libraries written by hand: the loader's view of the interface.
TEST(Library, Interface)
{
    Workshop workshop;
    std::string const write = "#include <karvolin/callbacks.h>\n"
                              "void show_template(struct karvolin_callbacks *callbacks, void *userdata) {\n"
                              "callbacks->write(userdata,\"hand\",4);\n"
                              "}\n";
    Data const data;

    // Without personalized the template counts as personalized.
    Template unflagged(LibraryFile{workshop.compile(write + "const char *mode = \"html\";\n")});
    EXPECT_TRUE(unflagged.personalized());
    EXPECT_EQ(unflagged.encoding(), "html");
    EXPECT_EQ(render(unflagged, data), "hand");

    Template flagged(LibraryFile{workshop.compile(write + "int personalized = 0;\nconst char *mode = \"raw\";\n")});
    EXPECT_FALSE(flagged.personalized());

    // Without mode or show_template nothing is loaded; the message is the
    // dynamic loader's.
    std::string const modeless = workshop.compile(write + "int personalized = 0;\n");
    try {
        Template loaded(LibraryFile{modeless});
        FAIL() << "loaded";
    } catch (std::runtime_error const& error) {
        EXPECT_NE(std::string(error.what()).find("undefined symbol: mode"), std::string::npos) << error.what();
    }
    std::string const entryless = workshop.compile("const char *mode = \"raw\";\n");
    try {
        Template loaded(LibraryFile{entryless});
        FAIL() << "loaded";
    } catch (std::runtime_error const& error) {
        EXPECT_NE(std::string(error.what()).find("undefined symbol: show_template"), std::string::npos)
            << error.what();
    }
    std::string const junk = workshop.folder() + "/junk.so";
    std::ofstream(junk) << "not a shared object";
    chmod(junk.c_str(), 0644);
    EXPECT_THROW(Template{LibraryFile{junk}}, std::runtime_error);
    unlink(junk.c_str());
}

// Text compiled before the failure callback took over divides by the result
// of throw_exception: that must end the run with the failure, not throw an
// exception through the library's C frames (which the C code cannot unwind).
TEST(Library, ThrowExceptionReturnsThroughCFrames)
{
    Workshop workshop;
    std::string const library = workshop.compile(
        "#include <karvolin/callbacks.h>\n"
        "void show_template(struct karvolin_callbacks *callbacks, void *userdata) {\n"
        "long zero = 0;\n"
        "callbacks->write(userdata,\"a\",1);\n"
        "callbacks->output_integer(userdata,(7/((zero) == 0 ? "
        "callbacks->throw_exception(userdata, \"Zero division error\") : (zero))));\n"
        "callbacks->write(userdata,\"b\",1);\n"
        "}\n"
        "int personalized = 0;\n"
        "const char *mode = \"raw\";\n");
    Template loaded(LibraryFile{library});
    try {
        std::string const output = loaded.process(Data(), "raw");
        FAIL() << "rendered " << output;
    } catch (Karvolin::RunTimeError const& error) {
        EXPECT_STREQ(error.what(), "RunTimeError: Zero division error");
    }
}

// Only a library no one else can have changed is loaded, and only by an
// absolute path.
TEST(Library, RefusesLibrariesOthersCouldHaveChanged)
{
    Workshop workshop;
    std::string const library = workshop.compile(Template(Buffer("ok", 2)).compile());
    EXPECT_EQ(render(Template(LibraryFile{library}), Data()), "ok");

    auto const refusal = [](std::string const& path) -> std::string {
        try {
            Template loaded(LibraryFile{path});
            return "loaded";
        } catch (std::runtime_error const& error) {
            return error.what();
        }
    };
    std::string const name = library.substr(library.rfind('/') + 1);
    EXPECT_EQ(refusal(name), "Refusing compiled template library " + name + ": not an absolute path");
    EXPECT_EQ(refusal("relative/" + name), "Refusing compiled template library relative/" + name + ": not an absolute path");
    EXPECT_EQ(refusal(workshop.folder()),
              "Refusing compiled template library " + workshop.folder() + ": not a regular file");
    EXPECT_EQ(refusal(workshop.folder() + "/missing.so"),
              "Refusing compiled template library " + workshop.folder() + "/missing.so: No such file or directory");

    chmod(library.c_str(), 0775);
    EXPECT_EQ(refusal(library), "Refusing compiled template library " + library + ": " + library + " is writable by others");
    chmod(library.c_str(), 0757);
    EXPECT_EQ(refusal(library), "Refusing compiled template library " + library + ": " + library + " is writable by others");
    chmod(library.c_str(), 0755);

    // The folder (through a symbolic link too) counts like the file; the
    // sticky bit of a shared folder such as /tmp makes it safe.
    std::string const link = workshop.folder() + "-link";
    ASSERT_EQ(symlink(library.c_str(), link.c_str()), 0);
    EXPECT_EQ(refusal(link), "loaded");
    chmod(workshop.folder().c_str(), 0777);
    EXPECT_EQ(refusal(link),
              "Refusing compiled template library " + link + ": " + workshop.folder() + " is writable by others");
    chmod(workshop.folder().c_str(), 01777);
    EXPECT_EQ(refusal(library), "loaded");
    chmod(workshop.folder().c_str(), 0700);
    unlink(link.c_str());
}

} // namespace
