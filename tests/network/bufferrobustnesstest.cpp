// The chained receive buffer under long random sequences of every operation
// a socket and a protocol parser perform: appends of all sizes (from
// iovecs too, with skipped bytes), reserved room partly filled and given
// back, reads from a pipe, consumption from the front, contiguous views that
// join chunks, copies, searches across chunk borders, iteration and swaps.
// After every step the buffer must hold exactly what a plain string model
// holds; the sanitizers catch reads and writes outside the chunks.

#include "network/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

using Quillmere::Network::Buffer;

namespace {

// Source of every choice in a run, driven by one seeded generator, so each draw shifts all later
// ones.
class Random {
public:
    explicit Random(uint32_t seed) : _random(seed) {}
    // Yields 0 to n - 1; the zero case avoids a modulo by zero and draws nothing from the
    // generator.
    uint32_t below(size_t n) { return n == 0 ? 0 : static_cast<uint32_t>(_random() % n); }
    bool chance(uint32_t n) { return below(n) == 0; }

    // Sizes that hit chunk borders: tiny, around the chunk sizes, and large.
    size_t size()
    {
        switch (below(6)) {
        case 0: return below(4);
        case 1: return below(64);
        case 2: return 1020 + below(10);
        case 3: return below(3000);
        case 4: return 4090 + below(12);
        default: return chance(4) ? 65530 + below(80000) : below(20000);
        }
    }

    // Any byte value may occur, zero included, so nothing here may rely on C string ends.
    std::string bytes(size_t size)
    {
        std::string text(size, '\0');
        for (auto& c : text) c = static_cast<char>(below(256));
        return text;
    }

    // Bytes that a later search finds again now and then: a small alphabet.
    std::string letters(size_t size)
    {
        std::string text(size, '\0');
        for (auto& c : text) c = static_cast<char>('a' + below(3));
        return text;
    }

private:
    std::mt19937 _random;
};

// A size of 0 asks copyto for everything from the offset on; an empty buffer is not asked at all.
std::string contents(Buffer const& buffer)
{
    std::string text(buffer.size(), '\0');
    if (!text.empty()) buffer.copyto(text.data(), 0, 0);
    return text;
}

// Nonblocking ends make a read from the empty pipe fail with EAGAIN instead of hanging the test.
// The capacity asked for, 1048576 bytes, is well above the largest piece size() can give, 65530 +
// 79999 = 145529. The destructor closes both ends.
struct Pipe {
    Pipe()
    {
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2];
};

// One step on both the buffer and the model; checks what the step returns.
void step(Random& random, Buffer& buffer, std::string& model, Buffer& other, std::string& otherModel, Pipe& pipe)
{
    // Cases 0 to 14 are operations and 15 trims. Appending and consuming hold two numbers each, so
    // they come up twice as often as the others.
    switch (random.below(16)) {
    case 0:
    case 1: {
        std::string data = random.chance(2) ? random.letters(random.size()) : random.bytes(random.size());
        ASSERT_EQ(buffer.append(data.data(), data.size()), data.size());
        model += data;
        break;
    }
    case 2: { // iovecs with leading bytes skipped
        // The strings are all created up front and the vector is not resized afterwards, so the
        // pointers stored in the iovecs stay valid until the append.
        std::vector<std::string> pieces(random.below(6));
        std::vector<iovec> vector;
        std::string all;
        for (auto& piece : pieces) {
            piece = random.letters(random.size() / (1 + random.below(4)));
            vector.push_back(iovec{piece.data(), piece.size()});
            all += piece;
        }
        // The skip may pass the end by up to 9 bytes. With 20 bytes and a skip of 25, the clamp
        // gives 20 and nothing is appended.
        size_t skip = random.below(all.size() + 10);
        size_t expected = all.size() - std::min(skip, all.size());
        ASSERT_EQ(buffer.append(vector.data(), vector.size(), skip), expected);
        model += all.substr(std::min(skip, all.size()));
        break;
    }
    case 3: { // contiguous room, partly used, the rest given back
        size_t size = random.size();
        // Reserved bytes count as content at once and must read as zero. If 100 are reserved and
        // 30 filled, releasing 70 leaves just the 30 in the buffer.
        char* room = buffer.reserve(size);
        ASSERT_NE(room, nullptr);
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(room[i], 0) << i;
        size_t used = random.below(size + 1);
        std::string data = random.letters(used);
        if (used > 0) std::memcpy(room, data.data(), used);
        buffer.release(size - used);
        model += data;
        break;
    }
    case 4: { // room in pieces, partly used
        iovec vector[8];
        size_t count = random.below(9);
        size_t size = random.size();
        size_t filled = buffer.reserve(vector, count, size);
        ASSERT_LE(filled, count);
        // The pieces may add up to less than was asked for when the iovecs run out, so the rest of
        // the case works from their total.
        size_t total = 0;
        for (size_t i = 0; i < filled; ++i) total += vector[i].iov_len;
        ASSERT_LE(total, size);
        size_t used = random.below(total + 1);
        std::string data = random.bytes(used);
        size_t at = 0;
        // Pieces are filled front to back because release cuts from the end. For pieces of 24 and
        // 100 bytes with 60 used, 24 and 36 are copied and 64 given back.
        for (size_t i = 0; i < filled && at < used; ++i) {
            size_t n = std::min(vector[i].iov_len, used - at);
            std::memcpy(vector[i].iov_base, data.data() + at, n);
            at += n;
        }
        buffer.release(total - used);
        model += data;
        break;
    }
    case 5: { // what a socket delivers
        std::string data = random.bytes(random.size());
        ssize_t written = data.empty() ? 0 : write(pipe.fds[1], data.data(), data.size());
        ASSERT_GE(written, 0);
        // One time in three the request is unrelated to what is pending, so it may be short or
        // zero; otherwise it covers everything written.
        size_t asked = random.chance(3) ? random.size() : size_t(written) + random.below(100);
        ssize_t read = buffer.readfrom(pipe.fds[0], asked);
        if (read < 0) {
            ASSERT_TRUE(errno == EAGAIN || asked == 0) << std::strerror(errno);
            // A failed read adds nothing, and as 0 it keeps the size arithmetic below valid.
            read = 0;
        }
        ASSERT_LE(size_t(read), std::max(asked, size_t(0)));
        model += data.substr(0, size_t(read));
        // Whatever was not read leaves the pipe.
        std::string rest(size_t(written) - size_t(read), '\0');
        // Bytes left behind would reach a later read, whose model only knows the data written in
        // its own step.
        if (!rest.empty()) {
            ASSERT_EQ(::read(pipe.fds[0], rest.data(), rest.size()), ssize_t(rest.size()));
        }
        break;
    }
    case 6:
    case 7: { // the parser consumes
        // One time in eight the size is the whole content or up to 2 bytes more, which must simply
        // empty the buffer.
        size_t size = random.chance(8) ? model.size() + random.below(3) : random.below(model.size() + 1);
        buffer.shrink(size);
        model.erase(0, std::min(size, model.size()));
        break;
    }
    case 8: { // bytes given back at the end
        size_t size = random.chance(8) ? model.size() + random.below(3)
                                       : random.below(std::min<size_t>(model.size(), 5000) + 1);
        buffer.release(size);
        model.resize(size >= model.size() ? 0 : model.size() - size);
        break;
    }
    case 9: { // a contiguous view
        size_t offset = random.below(model.size() + 2);
        size_t rest = model.size() - std::min(offset, model.size());
        size_t size = random.chance(4) ? rest + random.below(3) : random.below(std::max<size_t>(1, rest) + 1);
        char* view = buffer.buffer(offset, size);
        // A view must lie wholly inside the content, and an offset at the end gives null even for
        // size 0. Of 10 bytes, 8+2 is a view, while 8+3 and 10+0 are null.
        if (offset >= model.size() || offset + size > model.size()) {
            ASSERT_EQ(view, nullptr) << offset << "+" << size << " of " << model.size();
        } else {
            ASSERT_NE(view, nullptr) << offset << "+" << size << " of " << model.size();
            ASSERT_EQ(std::string(view, size), model.substr(offset, size));
        }
        break;
    }
    case 10: { // copies, plain and as iovecs
        size_t offset = random.below(model.size() + 2);
        size_t size = random.below(model.size() + 2);
        // Size 0 means up to the end, and a size running past the end is cut there.
        std::string expected = offset >= model.size() ? "" : model.substr(offset, size == 0 ? std::string::npos : size);
        std::string copy(expected.size() + 8, '\0');
        ASSERT_EQ(buffer.copyto(copy.data(), offset, size), expected.size());
        ASSERT_EQ(copy.substr(0, expected.size()), expected);
        iovec vector[64];
        size_t count = buffer.copyto(vector, 1 + random.below(64), offset, size);
        std::string joined;
        for (size_t i = 0; i < count; ++i) joined.append(static_cast<char*>(vector[i].iov_base), vector[i].iov_len);
        // The iovecs may run out before the range does, so only the prefix they cover is compared.
        ASSERT_EQ(joined, expected.substr(0, joined.size()));
        break;
    }
    case 11: { // searches
        size_t start = random.below(model.size() + 2);
        char byte = static_cast<char>('a' + random.below(4));
        size_t found = buffer.find(byte, start);
        size_t expected = start >= model.size() ? std::string::npos : model.find(byte, start);
        // The two npos constants are mapped onto each other rather than assumed equal.
        ASSERT_EQ(found, expected == std::string::npos ? Buffer::npos : expected);
        std::string text = random.letters(random.below(6));
        if (random.chance(3) && !model.empty()) {
            size_t at = random.below(model.size());
            // A needle cut from the model surely exists and can be long enough to span chunks, but
            // the random start may lie behind it.
            text = model.substr(at, 1 + random.below(2000));
        }
        found = buffer.find(text.data(), start, text.size());
        // An empty needle counts as not found, whereas std::string::find would return the start.
        expected = text.empty() || start >= model.size() ? std::string::npos : model.find(text, start);
        ASSERT_EQ(found, expected == std::string::npos ? Buffer::npos : expected) << text.size();
        break;
    }
    case 12: { // iteration
        std::string seen;
        for (auto it = buffer.begin(); !(it == buffer.end()); ++it) seen.push_back(*it);
        ASSERT_EQ(seen, model);
        break;
    }
    case 13:
        // The other buffer gets its bytes only through this swap, so its model has to change
        // places too.
        buffer.swap(other);
        std::swap(model, otherModel);
        break;
    case 14:
        // Neither call may alter the content, so the model stays as it is.
        buffer.cleanempty();
        (void)buffer.trailingempty();
        break;
    default: {
        // Keep the model small enough to compare often.
        if (model.size() > 300000) {
            // Consumes all but the last 1000 bytes: at 350000 that is 349000 from the front.
            buffer.shrink(model.size() - 1000);
            model.erase(0, model.size() - 1000);
        }
        break;
    }
    }
    // Sizes are cheap to compare, so this follows every step; the bytes themselves are compared by
    // the caller.
    ASSERT_EQ(buffer.size(), model.size());
    ASSERT_EQ(buffer.empty(), model.empty());
}

// The parameter is the seed of the whole run.
class RandomOperations : public testing::TestWithParam<uint32_t> {};

TEST_P(RandomOperations, MatchAPlainString)
{
    Random random(GetParam());
    Pipe pipe;
    // Each round starts with new buffers, while the generator and the drained pipe carry on.
    for (int round = 0; round < 10; ++round) {
        Buffer buffer, other;
        std::string model, otherModel;
        for (int i = 0; i < 150; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(i));
            step(random, buffer, model, other, otherModel, pipe);
            // A failed ASSERT only leaves step(), so the test has to stop itself before buffer and
            // model drift further apart.
            if (HasFatalFailure()) return;
            if (i % 8 == 0) {
                ASSERT_EQ(contents(buffer), model);
                ASSERT_EQ(contents(other), otherModel);
            }
        }
        // The last comparison in the loop is at step 144, so this one covers the steps up to 149.
        ASSERT_EQ(contents(buffer), model);
    }
}

INSTANTIATE_TEST_SUITE_P(BufferRobustness, RandomOperations, testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

} // namespace
