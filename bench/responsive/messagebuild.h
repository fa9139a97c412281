#pragma once

// What the message build benchmarks share (the one whose host keeps its
// allocator settings and the one in a host that leaves glibc's as they
// come): the fixture key, resources that answer every address with a
// picture of its own at once, one build of a message, and its floor.

#include "openssl/key.h"
#include "openssl/privatekey.h"
#include "responsive/document.h"
#include "responsive/resources.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>

namespace MessageBuild {

// The text of `name` among the test fixtures of OpenSSL.
std::string fixture(char const* name);

// The minor and major page faults of the process so far.
long faults();

// The JSON text of a newsletter of `count` blocks from BenchSupport, with
// pictures at http://i.example/, personalised by first, mail and id, signed
// with the fixtures' 2048-bit key.
std::string newsletter(int count);

// Every address is a picture of 20 KB of its own, answered at once.
class Pictures : public Quillmere::Responsive::Resources {
public:
    // Pictures of about `size` bytes each.
    explicit Pictures(size_t size = 20000) : _size(size) {}

    void get(char const* url, Callback const& callback) override;

private:
    size_t _size;
    std::map<std::string, std::string> _bytes;
};

// Builds `document` with its pictures embedded and writes it as signed text
// into `text` (the number of embedded parts into `parts` when given); false,
// and the benchmark skipped, when the build met problems.
bool build(benchmark::State& state, Quillmere::Responsive::Document const& document,
           Quillmere::Responsive::Resources& resources, std::string& text, size_t* parts = nullptr);

// What no build of a message can do without: one RSA-2048 signature of a
// header's text, SHA-256 over the whole message and one copy of it.
class Floor {
public:
    Floor();
    void once(std::string const& message);

private:
    Quillmere::OpenSSL::PrivateKey _privateKey;
    Quillmere::OpenSSL::Key _signer;
};

} // namespace MessageBuild
