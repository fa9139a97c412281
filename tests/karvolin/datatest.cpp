/*
 * Checks a store of named values and modifiers: what a name is bound to, who owns the bound value
 * and how long it lives. Values go in as raw pointers, shared pointers, variants or callbacks and
 * come back through lookups that take a pointer and a length, while use counts and a class
 * counting its destructions make the ownership visible. Other tests destroy or empty a store after
 * copying or moving it, to show that the new one stands on its own. The last test runs itself
 * again in a child process to see the store without OpenSSL.
 */
#include "karvolin/data.h"
#include "karvolin/doublevalue.h"
#include "karvolin/escaper.h"
#include "karvolin/modifiers.h"
#include "karvolin/numericvalue.h"
#include "karvolin/openssl.h"
#include "karvolin/state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using Karvolin::Data;
using Karvolin::Value;
using Karvolin::VariantValue;

namespace {

// A value that counts its destruction.
class Counted : public Karvolin::NumericValue {
public:
    Counted(long value, int& destroyed) : NumericValue(value), _destroyed(destroyed) {}
    ~Counted() override { ++_destroyed; }

private:
    // Refers to a counter in the test, which must outlive every object of this class because the
    // destructor writes to it.
    int& _destroyed;
};

Value const* lookup(Data const& data, std::string const& name) { return data.value(name.data(), name.size()); }

// Gives -1 when "smarty" is unbound, so that a test comparing the time fails instead of
// dereferencing null.
long smartyNow(Data const& data)
{
    Value const* smarty = lookup(data, "smarty");
    if (smarty == nullptr) return -1;
    return smarty->member("now", 3).toNumeric();
}

// These six need OpenSSL: one test expects them all to be found, another expects none of them.
char const* const digestNames[] = {"md5", "sha1", "sha256", "sha512", "base64_encode", "base64_decode"};

TEST(Data, NewStoreHasSmartyAndTheModifiers)
{
    Data data;
    EXPECT_EQ(data.variableCount(), 1u);
    // The count below is 32 built-in names plus the six digest names, so it holds only with the
    // library loaded.
    ASSERT_TRUE(Karvolin::Internal::OpenSSL::instance().loaded());
    EXPECT_EQ(data.modifierCount(), 38u);
    for (auto const* name : {"toupper", "upper", "tolower", "lower", "capitalize", "cat", "count_words",
                             "count_characters", "count_paragraphs", "default", "escape", "indent", "replace",
                             "nl2br", "spacify", "truncate", "count", "strlen", "empty", "ucfirst", "trim",
                             "regex_replace", "substr", "strstr", "strpos", "number_format", "date_format",
                             "jsonencode", "jsondecode", "urlencode", "urldecode", "range"}) {
        EXPECT_NE(data.modifier(name, std::strlen(name)), nullptr) << name;
    }
    for (auto const* name : digestNames) EXPECT_NE(data.modifier(name, std::strlen(name)), nullptr) << name;
    // Two names share one object each.
    EXPECT_EQ(data.modifier("upper", 5), data.modifier("toupper", 7));
    EXPECT_EQ(data.modifier("lower", 5), data.modifier("tolower", 7));
    EXPECT_EQ(data.modifier("UPPER", 5), nullptr);
    // The length decides, not the terminating NUL: of "upperx" only the first five bytes are
    // compared, which spell "upper".
    EXPECT_EQ(data.modifier("upperx", 5), data.modifier("upper", 5));
    char const* none = nullptr;
    size_t const zero = 0;
    EXPECT_EQ(data.modifier(none, zero), nullptr);

    // The clock is read before and after the store's own time, so a second that ticks over in
    // between does not fail the test.
    long before = static_cast<long>(std::time(nullptr));
    long now = smartyNow(data);
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<long>(std::time(nullptr)));
    EXPECT_EQ(lookup(data, "nothing"), nullptr);
    EXPECT_EQ(data.value(none, zero), nullptr);
}

TEST(Data, BindingsReplaceButKeepTheirValuesAlive)
{
    int destroyed = 0;
    {
        Data data;
        // The store takes ownership of the raw pointer; the test must not delete it.
        auto* first = new Counted(1, destroyed);
        data.assignManaged("x", first);
        auto* second = new Counted(2, destroyed);
        data.assignManaged("x", second);
        EXPECT_EQ(lookup(data, "x"), second);
        // Rebinding a name does not destroy the earlier value, so a pointer looked up before stays
        // valid as long as the store does.
        EXPECT_EQ(destroyed, 0);
        // The first value is still owned, but no longer bound.
        EXPECT_FALSE(data.contains(first));
        EXPECT_TRUE(data.contains(second));

        // A null pointer leaves the earlier binding in place.
        data.assignManaged("x", static_cast<Value*>(nullptr));
        EXPECT_EQ(lookup(data, "x"), second);
        std::shared_ptr<Value> empty;
        data.assignManaged("x", empty);
        EXPECT_EQ(lookup(data, "x"), second);
    }
    // Both values die with the store, each once: a leaked first value would give 1, a double
    // deletion more than 2.
    EXPECT_EQ(destroyed, 2);

    Data data;
    Karvolin::NumericValue outside(7);
    // This way of binding takes no ownership: the value is a local variable and stays the
    // caller's.
    data.assignValue("outside", &outside);
    EXPECT_EQ(lookup(data, "outside"), &outside);
    EXPECT_TRUE(data.contains(&outside));
    // Here null removes the binding, whereas a null given to assignManaged leaves it alone.
    data.assignValue("outside", nullptr);
    EXPECT_EQ(lookup(data, "outside"), nullptr);
    EXPECT_FALSE(data.contains(&outside));

    auto shared = std::make_shared<Karvolin::NumericValue>(3);
    std::shared_ptr<Value> handle = shared;
    data.assignManaged("shared", handle);
    EXPECT_EQ(lookup(data, "shared"), shared.get());
    // The three owners are the two local pointers and the store.
    EXPECT_EQ(shared.use_count(), 3);
}

TEST(Data, AssignSharesOrTakesOverTheHeldValue)
{
    Data data;
    VariantValue kept("kept");
    data.assign("copy", kept);
    ASSERT_NE(lookup(data, "copy"), nullptr);
    EXPECT_EQ(lookup(data, "copy")->toString(), "kept");
    // The variant and the store share one value; nothing is copied, and shared() itself adds no
    // owner to the count.
    EXPECT_EQ(kept.shared().use_count(), 2);

    VariantValue moved(VariantValue::Map{{"a", VariantValue(1)}});
    // Taken before the move, because the variant holds nothing afterwards. The two owners counted
    // below are this pointer and the store.
    auto held = moved.shared();
    data.assign("moved", std::move(moved));
    EXPECT_EQ(moved.shared(), nullptr);
    EXPECT_EQ(lookup(data, "moved")->member("a", 1).toNumeric(), 1);
    EXPECT_EQ(held.use_count(), 2);

    // Assigning "smarty" replaces the state for this store.
    data.assign("smarty", VariantValue("mine"));
    EXPECT_EQ(lookup(data, "smarty")->toString(), "mine");
    // A text has no member "now"; asking for it gives an empty value, not an error.
    EXPECT_EQ(lookup(data, "smarty")->member("now", 3).toString(), "");
}

TEST(Data, CopiesAndMovesAnswerSmartyThemselves)
{
    // Held by pointer so that it can be destroyed before the copies are looked at. A copy still
    // pointing into the original would then be caught.
    auto original = std::make_unique<Data>();
    original->assign("name", VariantValue("value"));
    original->assign("smarty", VariantValue("replaced"));
    Data copy(*original);
    Data assigned;
    assigned = *original;
    original.reset();

    for (Data const* data : {&copy, &assigned}) {
        // The copy's "smarty" is its own state, and the shared value lives on.
        EXPECT_GT(smartyNow(*data), 0);
        EXPECT_NE(lookup(*data, "smarty"), nullptr);
        ASSERT_NE(lookup(*data, "name"), nullptr);
        EXPECT_EQ(lookup(*data, "name")->toString(), "value");
        EXPECT_EQ(data->modifierCount(), 38u);
    }

    auto source = std::make_unique<Data>();
    source->assign("name", VariantValue("moved"));
    Data moved(std::move(*source));
    // A store that was moved from lacks even "smarty", unlike a new one, which starts with one
    // variable.
    EXPECT_EQ(source->variableCount(), 0u);
    EXPECT_EQ(source->modifierCount(), 0u);
    source.reset();
    EXPECT_GT(smartyNow(moved), 0);
    EXPECT_EQ(lookup(moved, "name")->toString(), "moved");
    EXPECT_EQ(moved.modifierCount(), 38u);

    Data moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_GT(smartyNow(moveAssigned), 0);
    EXPECT_EQ(lookup(moveAssigned, "name")->toString(), "moved");
}

TEST(Data, CallbackValues)
{
    for (bool cache : {true, false}) {
        SCOPED_TRACE(cache ? "caching" : "not caching");
        // Declared before the store, since the callback refers to it and must not outlive it.
        int calls = 0;
        Data data;
        data.callback(
            "counted",
            [&calls] {
                ++calls;
                return VariantValue(2.5);
            },
            cache);
        Value const* value = lookup(data, "counted");
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(data.contains(value));
        EXPECT_EQ(value->toString(), "2.5");
        EXPECT_EQ(value->toString(), "2.5");
        EXPECT_TRUE(value->toBoolean());
        // Without caching, two toString() calls and one toBoolean() run the function three times.
        // The conversions further down run it again, so the count has to be checked here.
        EXPECT_EQ(calls, cache ? 1 : 3);
        EXPECT_DOUBLE_EQ(value->toDouble(), 2.5);
        EXPECT_EQ(value->toNumeric(), 2);
        // A callback value is no container and never floating point itself.
        EXPECT_FALSE(value->arithmeticFloat());
        EXPECT_EQ(value->memberCount(), 0u);
        EXPECT_EQ(value->iterator(), nullptr);
    }

    // Used as a key, a callback value selects by index.
    Data data;
    data.callback("index", [] { return VariantValue("1"); }, true);
    VariantValue list = {VariantValue("zero"), VariantValue("one")};
    // The callback gives the text "1": a list reads it as position 1, which is "one", while the
    // map below matches it as the key "1".
    EXPECT_EQ(list.member(*lookup(data, "index")).toString(), "one");
    VariantValue map = VariantValue::Map{{"1", VariantValue("by text")}};
    EXPECT_EQ(map.member(*lookup(data, "index")).toString(), "by text");

    // A failing function passes its exception on; an empty one is refused.
    data.callback("failing", [] () -> VariantValue { throw std::runtime_error("failed"); }, false);
    EXPECT_THROW(lookup(data, "failing")->toString(), std::runtime_error);
    // Registering an empty function succeeds; the exception comes only when the value is read.
    data.callback("empty", std::function<VariantValue()>(), true);
    EXPECT_THROW(lookup(data, "empty")->toString(), std::bad_function_call);
}

TEST(Data, ModifiersCanBeRegistered)
{
    class Shout : public Karvolin::Modifier {
    public:
        VariantValue modify(Value const& input, std::vector<VariantValue> const&) override
        {
            return VariantValue(input.toString() + "!");
        }
    } shout;
    Data data;
    // The store hands back this very pointer, so the modifier, a local object declared before the
    // store, must live as long as the store uses it.
    data.modifier("upper", &shout);
    data.modifier("shout", &shout);
    EXPECT_EQ(data.modifier("upper", 5), &shout);
    // "upper" replaces an existing entry and "shout" adds one, hence 38 + 1.
    EXPECT_EQ(data.modifierCount(), 39u);
    EXPECT_EQ(data.modifier("shout", 5)->modify(VariantValue("hi"), {}).toString(), "hi!");
}

// Without the OpenSSL library a store has 32 modifiers and "base64" is no
// escaper. Checked in a child process that sees the library files replaced
// by empty ones in a private mount namespace.
TEST(Data, WithoutOpenSSL)
{
    // Set only in the child started below. This branch must return before the fork, or each child
    // would start another.
    if (std::getenv("KARVOLIN_EXPECT_NO_OPENSSL") != nullptr) {
        EXPECT_FALSE(Karvolin::Internal::OpenSSL::instance().loaded());
        Data data;
        EXPECT_EQ(data.modifierCount(), 32u);
        for (auto const* name : digestNames) EXPECT_EQ(data.modifier(name, std::strlen(name)), nullptr) << name;
        using Karvolin::Internal::Escaper;
        EXPECT_EQ(Escaper::get("base64"), Escaper::get("null"));
        std::string text = "unchanged";
        EXPECT_EQ(Escaper::get("base64")->encode(text), "unchanged");
        // The digest modifiers, reached directly, decline.
        EXPECT_THROW(Karvolin::Internal::md5Modifier.modify(VariantValue("x"), {}), Karvolin::Modifier::NoModification);
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";

    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Making the mounts private, recursively from the root, keeps the bind mounts below from
        // spreading to the rest of the system. Exit code 77 tells the parent to skip.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        // Every file the candidate names can resolve to on this system.
        for (char const* const* name = Karvolin::Internal::OpenSSL::candidates(); *name != nullptr; ++name) {
            for (auto const* directory : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib/", "/lib/"}) {
                std::string path = std::string(directory) + *name;
                if (access(path.c_str(), F_OK) == 0) mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr);
            }
        }
        // A fork alone is not enough, because the child inherits any library already loaded; only
        // a newly executed program looks for it again.
        setenv("KARVOLIN_EXPECT_NO_OPENSSL", "1", 1);
        char self[4096];
        // readlink() writes no terminating NUL, so one byte of the buffer is kept free for it.
        ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
        if (size <= 0) _exit(78);
        self[size] = '\0';
        execl(self, self, "--gtest_filter=Data.WithoutOpenSSL", static_cast<char*>(nullptr));
        // Reached only if execl() fails. _exit() leaves without running the exit handlers
        // inherited from the parent.
        _exit(79);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Code 77 alone means skipped; 78, 79 and a failed test run in the child all fail the
    // comparison with 0.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
