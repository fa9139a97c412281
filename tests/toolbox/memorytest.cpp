// The accounts of the process's memory: what a request allocates counts to
// it as it is made, on whichever thread its blocks go, and an account that
// passes what it was admitted with while the whole count is at the limit
// stops its request's budget.

#include "toolbox/budget.h"
#include "toolbox/memory.h"
#include "toolbox/sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <malloc.h>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace Memory = Quillmere::Toolbox::Memory;
using Quillmere::Toolbox::Budget;

namespace {

constexpr size_t mb = size_t(1) << 20;

// Restores the limit a test sets.
class MemoryTest : public ::testing::Test {
protected:
    void TearDown() override { Memory::limit(0); }
};

// A block of `size` bytes from operator new, written, that the optimizer
// may not leave out (a block nobody reads may be elided otherwise).
std::unique_ptr<char[]> made(size_t size)
{
    std::unique_ptr<char[]> block(new char[size]);
    std::memset(block.get(), 1, size);
    asm volatile("" : : "g"(block.get()) : "memory");
    return block;
}

// `size` bytes in blocks of half a MB, each below the size at which a block
// looks at the limit itself: they stop an account where its count is passed
// on.
std::vector<std::unique_ptr<char[]>> pieces(size_t size)
{
    std::vector<std::unique_ptr<char[]>> all;
    all.reserve(size / (mb / 2) + 1);
    for (size_t done = 0; done < size; done += mb / 2) all.push_back(made(mb / 2));
    return all;
}

// What `account` holds with every thread's share passed on.
int64_t held(Memory::Account const& account)
{
    Memory::flush();
    return account.held();
}

TEST_F(MemoryTest, ABlockCountsToTheAccountThatMadeItWhereverItGoes)
{
    Memory::Account account;
    ASSERT_TRUE(account.open());
    std::unique_ptr<std::vector<char>> block;
    {
        Memory::Scope const scope(account);
        block = std::make_unique<std::vector<char>>(3 * mb);
    }
    // Counted as glibc's heap has it: the vector's chunk and the object's,
    // with their headers.
    int64_t const expected = Memory::counted(3 * mb) + Memory::counted(sizeof(std::vector<char>));
    EXPECT_EQ(held(account), expected);
    EXPECT_GE(account.peak(), expected);

    // Freed outside its scope, on another thread: credited to the account
    // all the same, not to the thread's.
    std::thread([&] { block.reset(); }).join();
    EXPECT_EQ(held(account), 0);
}

TEST_F(MemoryTest, WhatAnAccountLeavesBehindBecomesTheProcesss)
{
    Memory::Account account;
    std::string* kept = nullptr;
    {
        Memory::Scope const scope(account);
        kept = new std::string(mb, 'k');
    }
    Memory::flush();
    int64_t const total = Memory::total();
    int64_t const process = Memory::processHeld();
    int64_t const left = account.held();
    EXPECT_EQ(left, Memory::counted(sizeof(std::string)) + Memory::counted(mb + 1));
    account.close();
    EXPECT_FALSE(account.open());
    // Closed: the balance moved, the whole count did not change.
    EXPECT_EQ(Memory::processHeld(), process + left);
    EXPECT_EQ(Memory::total(), total);
    // Its blocks, freed later, are the process's.
    delete kept;
    Memory::flush();
    EXPECT_EQ(Memory::processHeld(), process);
    EXPECT_EQ(Memory::total(), total - left);
    // A new account, in the slot it left, starts from nothing.
    Memory::Account next;
    EXPECT_EQ(held(next), 0);
}

TEST_F(MemoryTest, TheCLibrariesBlocksCountToTheCurrentAccount)
{
    Memory::Account account;
    void* block = nullptr;
    {
        Memory::Scope const scope(account);
        block = std::malloc(2 * mb);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, 2 * mb);
    }
    EXPECT_GE(held(account), int64_t(2 * mb));
    {
        Memory::Scope const scope(account);
        std::free(block);
    }
    EXPECT_EQ(held(account), 0);
}

TEST_F(MemoryTest, AlignedBlocksCountAndGoBack)
{
    struct alignas(256) Wide {
        char bytes[1000];
    };
    Memory::Account account;
    Wide* wide = nullptr;
    {
        Memory::Scope const scope(account);
        wide = new Wide[100];
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 256, 0u);
    EXPECT_GE(held(account), int64_t(sizeof(Wide) * 100));
    delete[] wide;
    EXPECT_EQ(held(account), 0);
}

TEST_F(MemoryTest, ChargesCountMemoryBesideTheHeap)
{
    Memory::Account account;
    int64_t const total = Memory::total();
    Memory::charge(account.tag(), 5 * int64_t(mb));
    EXPECT_EQ(held(account), 5 * int64_t(mb));
    EXPECT_EQ(Memory::total(), total + 5 * int64_t(mb));
    Memory::charge(account.tag(), -5 * int64_t(mb));
    EXPECT_EQ(Memory::total(), total);
}

// An account stops only where both hold: it has passed what it was
// admitted with, and the whole count is at the limit.
TEST_F(MemoryTest, AnAccountStopsPastItsAdmissionOnlyAtTheLimit)
{
    struct Case {
        char const* name;
        uint64_t admitted;
        // The limit over the whole count before the allocation.
        int64_t room;
        bool stops;
    };
    Case const cases[] = {
        {"within its admission, at the limit", 8 * mb, 0, false},
        {"past its admission, below the limit", 0, 64 * int64_t(mb), false},
        {"past its admission, at the limit", 0, int64_t(mb), true},
        {"past a small admission, at the limit", mb, int64_t(mb), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Memory::Account account(c.admitted);
        Memory::flush();
        Memory::limit(static_cast<uint64_t>(Memory::total() + c.room));
        std::vector<std::unique_ptr<char[]>> block;
        {
            Memory::Scope const scope(account);
            block = pieces(4 * mb);
        }
        Memory::flush();
        EXPECT_EQ(account.stopped(), c.stops);
        if (c.stops) {
            Memory::Stop const stop = account.stop();
            // Stopped at the first count passed on where both held: past
            // its admission, and the whole count at the limit.
            EXPECT_GT(stop.held, static_cast<int64_t>(c.admitted));
            EXPECT_LE(stop.held, std::max(static_cast<int64_t>(c.admitted), c.room) + int64_t(mb));
            EXPECT_GE(stop.total, static_cast<int64_t>(Memory::limit()));
            // Its own count and the process's together are below the limit
            // only where others held the rest: here nothing else did.
            EXPECT_TRUE(account.alonePasses());
        }
        Memory::limit(0);
        // Another try starts afresh.
        account.again(0);
        EXPECT_FALSE(account.stopped());
    }
}

TEST_F(MemoryTest, AStoppedAccountEndsItsBudgetAtItsNextLook)
{
    Memory::Account account(0);
    Budget budget(Budget::Limits{});
    budget.watch(&account);
    EXPECT_NO_THROW(budget.check());
    Memory::flush();
    Memory::limit(static_cast<uint64_t>(Memory::total()) + mb);
    std::vector<std::unique_ptr<char[]>> block;
    {
        Memory::Scope const scope(account);
        block = pieces(2 * mb);
    }
    Memory::flush();
    ASSERT_TRUE(account.stopped());
    try {
        budget.check();
        FAIL() << "no stop";
    } catch (Budget::Exceeded const& error) {
        EXPECT_EQ(std::string(error.what()), "Request budget: more than " + std::to_string(Memory::limit()) +
                                                 " bytes of memory");
    }
    EXPECT_TRUE(budget.memoryStopped());
    EXPECT_TRUE(budget.exceeded());
    // Every later charge fails the same way.
    EXPECT_THROW(budget.spend(Quillmere::Toolbox::Limit::loads, 0), Budget::Exceeded);
}

// A block about to be made whose size is known is a look of its own: the
// claim stops the account where the block would, before it is made.
TEST_F(MemoryTest, AClaimStopsTheAccountBeforeTheBlockIsMade)
{
    Memory::Account account(2 * mb);
    Memory::flush();
    Memory::limit(static_cast<uint64_t>(Memory::total()) + 8 * mb);
    std::vector<std::unique_ptr<char[]>> blocks;
    {
        Memory::Scope const scope(account);
        blocks = pieces(3 * mb);
        // Within what the limit leaves: nothing stops.
        EXPECT_FALSE(account.claims(4 * mb));
        EXPECT_FALSE(account.stopped());
        // Past it: stopped now (the block is not made), its figures those
        // it would have with the block.
        EXPECT_TRUE(account.claims(6 * mb));
        EXPECT_LT(account.held(), int64_t(4 * mb));
    }
    EXPECT_TRUE(account.stopped());
    EXPECT_GE(account.stop().held, int64_t(9 * mb));
    EXPECT_LT(account.stop().held, int64_t(10 * mb));
    // Stopped, every claim says so.
    EXPECT_TRUE(account.claims(1));
    // Within its admission nothing stops, whatever the whole count.
    Memory::Account admitted(64 * mb);
    EXPECT_FALSE(admitted.claims(32 * mb));
    // The process's own account never stops.
    Memory::Account none;
    none.close();
    EXPECT_FALSE(none.claims(64 * mb));
}

TEST_F(MemoryTest, OthersHoldingTheRestIsNotPassingAlone)
{
    Memory::Account other;
    Memory::Account account(0);
    std::vector<std::unique_ptr<char[]>> others;
    {
        Memory::Scope const scope(other);
        others = pieces(16 * mb);
    }
    Memory::flush();
    // The limit lies above the process's count and this account's, but
    // below them with the other's.
    Memory::limit(static_cast<uint64_t>(Memory::total()) + 4 * mb);
    std::vector<std::unique_ptr<char[]>> block;
    {
        Memory::Scope const scope(account);
        block = pieces(6 * mb);
    }
    Memory::flush();
    ASSERT_TRUE(account.stopped());
    EXPECT_FALSE(account.alonePasses());
    EXPECT_FALSE(other.stopped());
}

// The room an account has is what a claim lets pass: within what it was
// admitted with, or while the whole count stays below the limit. Whether a
// block would take it past the limit by itself leaves other requests out.
TEST_F(MemoryTest, TheRoomIsWhatAClaimLetsPass)
{
    Memory::Account unlimited(0);
    EXPECT_EQ(unlimited.room(), UINT64_MAX);
    EXPECT_FALSE(unlimited.wouldPassAlone(uint64_t(1) << 40));

    // Another request holds 64 MB; the limit leaves 16 beside it.
    Memory::Account other;
    Memory::charge(other.tag(), int64_t(64 * mb));
    Memory::flush();
    Memory::limit(static_cast<uint64_t>(Memory::total()) + 16 * mb);
    for (uint64_t const admitted : {uint64_t(0), 8 * mb, 32 * mb}) {
        SCOPED_TRACE(admitted);
        Memory::Account within(admitted);
        uint64_t const room = within.room();
        EXPECT_GE(room, std::max<uint64_t>(admitted, 15 * mb));
        EXPECT_LE(room, std::max<uint64_t>(admitted, 16 * mb));
        EXPECT_FALSE(within.claims(room));
        Memory::Account beyond(admitted);
        EXPECT_TRUE(beyond.claims(beyond.room() + 1));
        EXPECT_EQ(beyond.room(), 0u) << "stopped";
        // 70 MB do not fit, but only because the other holds the rest; 96
        // pass the limit by themselves.
        EXPECT_FALSE(within.wouldPassAlone(70 * mb));
        EXPECT_TRUE(within.wouldPassAlone(96 * mb));
    }
    Memory::charge(other.tag(), -int64_t(64 * mb));
}

// What the process holds for requests (bodies coming and waiting, answers
// on their way, free memory kept for the next) is no request's own nor the
// daemon's: a request judged by itself leaves it out. Where only the
// process's own count takes it past the limit, it is judged so only while
// nothing else is in hand; beside another request, it is not.
TEST_F(MemoryTest, WhatTheProcessHoldsForRequestsIsNotARequestsOwn)
{
    Memory::Account account;
    Memory::charge(account.tag(), int64_t(40 * mb));
    Memory::charge(Memory::process, int64_t(30 * mb));
    Memory::flush();
    Memory::limit(static_cast<uint64_t>(Memory::total()) + 60 * mb);
    // 40 of its own, 30 of the process's, 60 left: 80 more pass the limit
    // with the process's 30, not without them.
    EXPECT_TRUE(account.wouldPassAlone(80 * mb));
    {
        // 25 of the 30 held for requests: 80 fit by itself.
        Memory::ForRequests bodies(int64_t(25 * mb));
        EXPECT_FALSE(account.wouldPassAlone(80 * mb));
        EXPECT_TRUE(account.wouldPassAlone(95 * mb)) << "40 and 5 of the process's and 95 pass";
        Memory::ForRequests const moved(std::move(bodies));
        EXPECT_FALSE(account.wouldPassAlone(80 * mb)) << "the bytes go with the move";
    }
    EXPECT_EQ(Memory::heldForRequests(), 0);
    // Beside another request, a block that passes only with the process's
    // count is not judged by itself: the request stops, and is judged again
    // alone. By its own count alone it always is.
    Memory::Account other;
    Memory::charge(other.tag(), int64_t(10 * mb));
    Memory::flush();
    EXPECT_FALSE(account.wouldPassAlone(80 * mb));
    EXPECT_TRUE(account.wouldPassAlone(120 * mb));
    Memory::charge(other.tag(), -int64_t(10 * mb));
    Memory::charge(Memory::process, -int64_t(30 * mb));
    Memory::charge(account.tag(), -int64_t(40 * mb));
}

TEST_F(MemoryTest, TheFiguresOfTheOpenAccounts)
{
    Memory::Account small;
    Memory::Account large;
    std::unique_ptr<char[]> a, b;
    {
        Memory::Scope const scope(small);
        a = made(mb);
    }
    {
        Memory::Scope const scope(large);
        b = made(7 * mb);
    }
    Memory::flush();
    EXPECT_GE(Memory::largestRequest(), int64_t(7 * mb));
    EXPECT_GE(Memory::requestsHeld(), int64_t(8 * mb));
    EXPECT_EQ(Memory::requestsHeld() + Memory::processHeld(), Memory::total());
}

// A thread that ends passes on what it counted: blocks it made and another
// thread freed leave the whole count where it was, whatever threads come
// and go (one per connection attempt of the broker's resolver, say).
TEST_F(MemoryTest, AThreadsCountOutlivesTheThread)
{
    constexpr int threads = 200;
    constexpr size_t size = 100 * 1024;
    struct Maker {
        char const* name;
        void* (*make)(size_t);
        void (*free)(void*);
    };
    Maker const makers[] = {
        {"malloc", [](size_t bytes) { return std::malloc(bytes); }, [](void* block) { std::free(block); }},
        {"operator new", [](size_t bytes) { return ::operator new(bytes); },
         [](void* block) { ::operator delete(block); }},
    };
    for (Maker const& maker : makers) {
        Memory::flush();
        int64_t const before = Memory::total();
        std::vector<void*> blocks(threads, nullptr);
        for (void*& block : blocks) {
            std::thread([&] {
                block = maker.make(size);
                std::memset(block, 1, size);
            }).join();
        }
        for (void* block : blocks) maker.free(block);
        Memory::flush();
        // Each lost thread would leave it 100 KB short; what the threads'
        // own set-up holds beside their blocks is far less.
        EXPECT_NEAR(Memory::total(), before, int64_t(mb)) << maker.name;
    }
}

#if !GLIMMERANT_ASAN && !GLIMMERANT_TSAN

// The program's malloc family answers as the C library's does, errors
// included (the sanitizers bring their own). The answers are glibc 2.36's,
// its functions called by a program of their own.
TEST_F(MemoryTest, TheAllocatorsErrorsAreTheCLibrarys)
{
    enum Call { posixMemalign, alignedAlloc, pageValloc, pageAlloc };
    struct Case {
        Call call;
        size_t alignment;
        size_t size;
        bool made;
        int error;
    };
    // A size read at run time, which the compiler cannot judge.
    size_t volatile huge = SIZE_MAX - 100;
    Case const cases[] = {
        {posixMemalign, 0, 64, false, EINVAL},  {posixMemalign, 4, 64, false, EINVAL},
        {posixMemalign, 24, 64, false, EINVAL}, {posixMemalign, 64, 64, true, 0},
        {alignedAlloc, 48, 64, true, 0},        {alignedAlloc, 64, 64, true, 0},
        {pageValloc, 4096, huge, false, ENOMEM}, {pageValloc, 4096, 100, true, 0},
        {pageAlloc, 4096, huge, false, ENOMEM},  {pageAlloc, 4096, 100, true, 0},
    };
    char const* const names[] = {"posix_memalign", "aligned_alloc", "pvalloc", "valloc"};
    for (Case const& test : cases) {
        std::string const name = std::string(names[test.call]) + "(" + std::to_string(test.alignment) + ", " +
                                 std::to_string(test.size) + ")";
        void* block = nullptr;
        errno = 0;
        int error = 0;
        switch (test.call) {
        case posixMemalign: error = posix_memalign(&block, test.alignment, test.size); break;
        case alignedAlloc: block = aligned_alloc(test.alignment, test.size); break;
        case pageValloc: block = pvalloc(test.size); break;
        case pageAlloc: block = valloc(test.size); break;
        }
        if (test.call != posixMemalign) error = block == nullptr ? errno : 0;
        EXPECT_EQ(block != nullptr, test.made) << name;
        EXPECT_EQ(error, test.error) << name;
        if (block != nullptr) {
            // An alignment is rounded up to a power of two.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % std::bit_ceil(test.alignment), 0u) << name;
            // pvalloc rounds up to whole pages.
            if (test.call == pageValloc) {
                EXPECT_GE(malloc_usable_size(block), size_t(4096)) << name;
            }
        }
        std::free(block);
    }
}

#endif

#if GLIMMERANT_ASAN

// The counting operator new stands in front of the sanitizer's, and the
// sanitizer still sees every fault of a block's life.
TEST_F(MemoryTest, TheSanitizerStillReportsWhatTheProgramDoesWrong)
{
    // Hidden from the compiler, which would warn of what the test does.
    auto const opaque = [](char* block) {
        asm volatile("" : "+r"(block));
        return block;
    };
    EXPECT_DEATH(
        {
            char* const block = opaque(new char[40]);
            delete opaque(block);
        },
        "alloc-dealloc-mismatch");
    EXPECT_DEATH(
        {
            char* const block = opaque(new char[40]);
            char volatile const* const before = opaque(block) - 8;
            (void)*before;
        },
        "AddressSanitizer");
    EXPECT_DEATH(
        {
            auto* const block = opaque(static_cast<char*>(::operator new(40)));
            std::free(block);
        },
        "AddressSanitizer");
}

#endif

} // namespace
