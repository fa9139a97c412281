// A request the broker connection has no memory for fails alone: with the
// broker thread's allocator refusing every block of 32 MB or more (as one
// out of memory refuses), a request of 40 MB is answered with code 500 and
// the allocator's text and acknowledged, and the requests around it are
// served. The program's own allocation functions stand in for an allocator
// out of memory: they refuse only while a test asks them to, and only on
// the thread named "broker".

#include "brokerfixture.h"

#include "rabbit/apprpcserver.h"

#include "amqp/envelope.h"
#include "amqp/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <pthread.h>
#include <string>

namespace {

// Blocks of this many bytes and more are refused on the broker thread; 0
// refuses nothing.
std::atomic<size_t> refusedFrom{0};

bool refuses(size_t size)
{
    size_t const from = refusedFrom.load(std::memory_order_relaxed);
    if (from == 0 || size < from) return false;
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, "broker") == 0;
}

void* allocate(size_t size)
{
    if (refuses(size)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void* operator new(size_t size)
{
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, std::nothrow_t const&) noexcept { return allocate(size); }
void* operator new[](size_t size, std::nothrow_t const&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, std::nothrow_t const&) noexcept { std::free(block); }
void operator delete[](void* block, std::nothrow_t const&) noexcept { std::free(block); }

namespace {

using Quillmere::Rabbit::App::RpcServer;
using Quillmere::Rabbit::Rpc::Callback;
using Quillmere::Rabbit::Rpc::Server;
using namespace RabbitTest;

// Answers every request with the size of its body; stops after `expected`.
class SizeApp : public RpcServer {
public:
    SizeApp(std::string_view queue, size_t expected)
        : RpcServer(AMQP::Address(brokerAddress()), queue, 10), _expected(expected)
    {
    }
    void onCalled(Server*, AMQP::Message const& request, Callback& callback) override
    {
        callback.success(AMQP::Envelope(std::to_string(request.bodySize())));
        if (++_called == _expected) std::raise(SIGTERM);
    }

private:
    size_t _expected;
    size_t _called = 0;
};

TEST(Allocation, ARequestTheBrokerThreadCannotHoldFailsAlone)
{
    ThreadedCaller caller;
    std::string const requests = uniqueName("allocation");
    caller.declare(requests);
    caller.request(requests, "before", "before");
    caller.request(requests, std::string(40 << 20, 'x'), "large");
    caller.request(requests, "after", "after");
    Loop guard(true, 120);
    SizeApp app(requests, 2);
    refusedFrom = size_t(32) << 20;
    ::testing::internal::CaptureStderr();
    int const status = app.run();
    std::string const written = ::testing::internal::GetCapturedStderr();
    refusedFrom = 0;
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(caller.waitForReplies(3, 60));
    std::map<std::string, Reply> replies;
    for (Reply const& reply : caller.replies()) replies[reply.correlationID.value_or("")] = reply;
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies["before"].body, "6");
    EXPECT_EQ(replies["after"].body, "5");
    EXPECT_EQ(replies["large"].code, 500);
    EXPECT_EQ(replies["large"].body, "std::bad_alloc");
    EXPECT_NE(written.find("] request large: std::bad_alloc"), std::string::npos) << written;
    EXPECT_EQ(caller.count(requests), 0u);
}

} // namespace
