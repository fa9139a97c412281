/*
 * Turns the callback-driven download client into a constructor that returns only once the download
 * is over. run() drives a private loop on the calling thread; meanwhile the callbacks store the
 * file's members or an error text in this same object, which run() then checks to return or throw.
 * The File constructors keep the members of a temporary BlockingFile.
 */
#include "browse/blockingfile.h"

#include "browse/context.h"
#include "browse/downloaderror.h"
#include "browse/postdata.h"
#include "browse/url.h"
#include "dns/resolver.h"
#include "dnslib/ip.h"
#include "event/loop.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace Quillmere::Browse {

namespace {

// The lists every blocking download copies.
struct Lists {
    IpAddresses blacklist;
    IpAddresses whitelist;
};

std::mutex& policyMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Lists const>& policyLists()
{
    static std::shared_ptr<Lists const> lists = std::make_shared<Lists const>();
    return lists;
}

std::shared_ptr<Lists const> currentPolicy()
{
    // The lock covers only the copying of the pointer: policy() swaps in a new object and leaves
    // the old lists unchanged, so they are read without it.
    std::lock_guard<std::mutex> lock(policyMutex());
    return policyLists();
}

// How many redirects a blocking download follows.
constexpr unsigned long redirects = 10;

} // namespace

void BlockingFile::policy(IpAddresses const& blacklist, IpAddresses const& whitelist)
{
    auto lists = std::make_shared<Lists const>(Lists{blacklist, whitelist});
    std::lock_guard<std::mutex> lock(policyMutex());
    policyLists() = std::move(lists);
}

BlockingFile::BlockingFile(Url const& url)
{
    run(url, nullptr);
}

BlockingFile::BlockingFile(Url const& url, PostData&& data)
{
    run(url, &data);
}

void BlockingFile::run(Url const& url, PostData* data)
{
    std::shared_ptr<Lists const> lists = currentPolicy();
    {
        // Destroyed in reverse order at the closing brace: the client goes before the resolver and
        // the loop it was given.
        Event::ThreadLoop loop;
        Dns::Resolver resolver(&loop, true);
        Context context(&loop, DNS::Ip("0.0.0.0"), resolver, nullptr);
        context.blacklist().add(lists->blacklist);
        context.whitelist().add(lists->whitelist);
        if (data != nullptr) context.download(url, std::move(*data), this, redirects);
        else context.download(url, this, redirects);
        loop.run();
    }
    if (!_error.empty()) throw DownloadError(_error, _cause.empty() ? _error : _cause);
    if (empty()) throw DownloadError("download failed", "download failed");
}

void BlockingFile::onDownloaded(File const& file)
{
    _members = file.members() ? std::const_pointer_cast<Members>(file.members()) : nullptr;
}

void BlockingFile::onFailed(int, char const* message)
{
    // Must not stay empty: run() takes an empty _error to mean that no failure was reported.
    _error = message != nullptr && *message != '\0' ? message : "download failed";
    _cause = cause();
}

File::File(Url url)
{
    BlockingFile blocking(url);
    _members = blocking._members;
}

File::File(Url url, PostData data)
{
    BlockingFile blocking(url, std::move(data));
    _members = blocking._members;
}

} // namespace Quillmere::Browse
