/*
 * Checks the two shared capability sets and how a value that can only write itself to a plain
 * result behaves through the other ways of encoding it. A small header field supplies that one
 * encode method. The tests then call it through str, a line tracker and a word wrapper, and
 * compare the bytes that reach a string or memory sink.
 */
#include "filter/linetracker.h"
#include "filter/memory.h"
#include "filter/string.h"
#include "filter/wordwrap.h"
#include "mime/capabilities.h"
#include "mime/encodable.h"
#include "mime/headerfield.h"

#include <gtest/gtest.h>
#include <thread>
#include <type_traits>

using namespace Quillmere;
using Mime::Capabilities;

namespace {

TEST(Capabilities, TheTwoProcessWideSets)
{
    Capabilities const& standard = Capabilities::standard();
    EXPECT_FALSE(standard.eightbit);
    EXPECT_FALSE(standard.reencode);
    EXPECT_EQ(standard.limits, Filter::BufferSize(998, 78));

    Capabilities const& utf8 = Capabilities::utf8();
    EXPECT_TRUE(utf8.eightbit);
    EXPECT_FALSE(utf8.reencode);
    EXPECT_EQ(utf8.limits, Filter::BufferSize(998, 78));

    // Built once: every call, from any thread, answers the same object.
    Capabilities const* fromThread = nullptr;
    // The join has to come before the comparison: it ends the thread's write to fromThread, so
    // reading the pointer afterwards is no data race.
    std::thread([&] { fromThread = &Capabilities::utf8(); }).join();
    EXPECT_EQ(fromThread, &utf8);
    EXPECT_EQ(&Capabilities::standard(), &standard);
}

TEST(Capabilities, APlainValue)
{
    Capabilities own;
    EXPECT_FALSE(own.eightbit);
    EXPECT_FALSE(own.reencode);
    EXPECT_EQ(own.limits, Capabilities::standard().limits);

    Capabilities copy = Capabilities::utf8();
    copy.reencode = true;
    EXPECT_TRUE(copy.eightbit);
    EXPECT_TRUE(copy.reencode);
    EXPECT_FALSE(Capabilities::utf8().reencode);
}

// A value written on one line that writes raw UTF-8 only where 8-bit text is
// allowed, and a percent escape of each byte of 0x80 and above otherwise.
class Word : public Mime::HeaderField {
public:
    explicit Word(std::string text) : _text(std::move(text)) {}

    using Encodable::encode;

    // Overriding this one overload would hide the inherited ones, so the using declaration keeps
    // the calls with a tracker or a wrapper resolving to them.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override
    {
        if (caps.eightbit) return out->append(_text.data(), _text.size(), stable);
        static char const hex[] = "0123456789ABCDEF";
        size_t total = 0;
        for (char c : _text) {
            // Plain char may be signed; without the cast 0xC3 would be negative, pass the test
            // below and go out raw. As 195 it is escaped: 195 >> 4 is 12, 'C', and 195 & 15 is 3,
            // giving %C3.
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                total += out->append(c);
            } else {
                char escape[3] = {'%', hex[byte >> 4], hex[byte & 15]};
                // Never stable, whatever the caller passed: the array dies at the end of this
                // block, so the output must not keep a reference to it.
                total += out->append(escape, 3, false);
            }
        }
        return total;
    }

private:
    std::string _text;
};

TEST(Encodable, StrWritesUnderTheChosenSet)
{
    Word word("caf\xC3\xA9 au lait");
    EXPECT_EQ(word.str(false), "caf%C3%A9 au lait");
    EXPECT_EQ(word.str(true), "caf\xC3\xA9 au lait");
    EXPECT_EQ(static_cast<std::string>(word), word.str(true));
    EXPECT_TRUE(word.encodable(Capabilities::standard()));
    EXPECT_TRUE(word.encodable(Capabilities::utf8()));
}

TEST(Encodable, ResultOnlyClassesWriteTheSameBytesThroughEveryForm)
{
    Word word("alpha beta gamma");
    std::string expected = "alpha beta gamma";

    std::string viaResult;
    {
        // The inner scope destroys the sink before the string is compared. The cast picks the
        // overload that Word itself implements.
        Filter::String sink(&viaResult);
        word.encode(Capabilities::standard(), static_cast<Filter::Result*>(&sink), true);
    }
    EXPECT_EQ(viaResult, expected);

    // Through a LineLength: the line position is ignored.
    std::string viaLine;
    {
        Filter::String sink(&viaLine);
        Filter::LineTracker tracker(&sink);
        tracker.append(std::string(75, '-'));
        word.encode(Capabilities::standard(), &tracker, true);
        // 75 dashes and 16 bytes of text make 91, past the limit of 78, yet no fold is made.
        EXPECT_EQ(tracker.size(), Filter::BufferSize(91, 91));
    }
    EXPECT_EQ(viaLine, std::string(75, '-') + expected);

    // Through a WordWrap: the WordWrap folds the bytes like any text.
    std::string viaWrap;
    {
        Filter::String sink(&viaWrap);
        Filter::LineTracker tracker(&sink);
        tracker.append(std::string(70, '-'));
        // 70 dashes and "alpha" reach column 75; " beta" would reach 80, past 78, so the break
        // goes before the blank, which then opens the next line.
        Filter::WordWrap wrap(&tracker, Capabilities::standard());
        word.encode(Capabilities::standard(), &wrap, true);
    }
    EXPECT_EQ(viaWrap, std::string(70, '-') + "alpha\r\n beta gamma");
}

TEST(Encodable, StableTextMayBeKeptByReference)
{
    // Declared before the memory, so the text outlives any reference kept to it. The 8-bit set
    // matters too: it passes all 300 bytes in one append.
    Word word(std::string(300, 'k'));
    Filter::Memory memory;
    word.encode(Capabilities::utf8(), static_cast<Filter::Result*>(&memory), true);
    ASSERT_EQ(memory.buffers().size(), 1u);
    // A capacity of zero shows that the buffer owns no storage and points at the word's text.
    EXPECT_EQ(memory.buffers()[0].capacity(), 0u);
    EXPECT_EQ(memory.str(), std::string(300, 'k'));
}

static_assert(std::is_base_of_v<Mime::Encodable, Mime::HeaderField>);
static_assert(std::has_virtual_destructor_v<Mime::Encodable>);

} // namespace
