// Runs a fuzz target over files instead of under libFuzzer, and fuzzes it a
// little: first the empty input (libFuzzer always runs it first), then
// every file named on the command line, and every file in every folder
// named, in name order, and then a bounded number of mutations of those
// inputs, made as libFuzzer makes its own (bytes flipped, set, inserted,
// erased, copied, runs of the input replaced by those of another). The
// first argument (the seed corpus) must exist and hold at least one file;
// later ones (the crash inputs kept for the target) may be missing. Each
// input is handed over in a heap block of exactly its size, as libFuzzer
// does, so that a read past it is caught by the sanitizer. A fault aborts
// the program; otherwise it prints how many inputs ran.
//
// The mutations are the same on every run with the same files and seed:
// FUZZ_REPLAY_SEED picks another seed (default 1), FUZZ_REPLAY_MUTATIONS
// their number (default 1000, 0 for none) and FUZZ_REPLAY_SECONDS a bound
// on the time they take (default 2 seconds; the mutations stop early when
// it is passed, so a slow machine runs fewer of the same ones). Before a
// mutated input runs its bytes are written to <program>.mutation (removed
// again at the end), so an input that crashes, aborts a property or hangs
// until the test is killed stays there: keep it in fuzz/crashes/<target>/
// with the fix.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// Called by the sanitizers before they end the program; absent without them.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

namespace fs = std::filesystem;

// The files a path names: itself, or the regular files in it.
std::vector<fs::path> inputs(fs::path const& path)
{
    std::vector<fs::path> files;
    std::error_code error;
    if (fs::is_directory(path, error)) {
        for (auto const& entry : fs::directory_iterator(path)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(path, error)) {
        files.push_back(path);
    }
    return files;
}

// Hands `bytes` to the target in a heap block of exactly their size.
void execute(std::string const& bytes)
{
    auto exact = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
}

bool read(fs::path const& file, std::string& bytes)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return false;
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return true;
}

// A number from the environment variable `name`, or `otherwise`.
uint64_t setting(char const* name, uint64_t otherwise)
{
    char const* const text = std::getenv(name);
    if (text == nullptr || *text == '\0') return otherwise;
    return std::strtoull(text, nullptr, 10);
}

// splitmix64: a small generator whose sequence depends on its seed alone.
class Random {
public:
    explicit Random(uint64_t seed) : _state(seed) {}
    uint64_t next()
    {
        uint64_t z = (_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number below `n` (0 for 0).
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

private:
    uint64_t _state;
};

// Bytes that parsers often treat in a way of their own.
constexpr unsigned char interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xC3, 0xE2, 0xF0, '<', '>', '&',
                                         '"',  '\'', '\\', '/',  '-',  '{',  '}',  '[',  ']',  '\n', ' '};

// One change to `bytes`, as libFuzzer's mutators make them; `other` is
// another input of the corpus, `limit` the largest size to make.
void mutate(std::string& bytes, std::string const& other, size_t limit, Random& random)
{
    size_t const size = bytes.size();
    size_t const at = random.below(size);
    switch (random.below(size == 0 ? 2 : 9)) {
    case 0: // Insert a random or an interesting byte.
        if (size < limit) {
            char const c = random.below(2) ? static_cast<char>(random.below(256))
                                           : static_cast<char>(interesting[random.below(sizeof interesting)]);
            bytes.insert(random.below(size + 1), 1, c);
        }
        break;
    case 1: { // Insert a run of another input.
        if (other.empty()) break;
        size_t const from = random.below(other.size());
        size_t const length = std::min(1 + random.below(other.size() - from), limit - std::min(limit, size));
        bytes.insert(random.below(size + 1), other, from, length);
        break;
    }
    case 2: // Flip a bit.
        bytes[at] = static_cast<char>(bytes[at] ^ (1u << random.below(8)));
        break;
    case 3: // Set a byte.
        bytes[at] = static_cast<char>(random.below(256));
        break;
    case 4: // Set an interesting byte.
        bytes[at] = static_cast<char>(interesting[random.below(sizeof interesting)]);
        break;
    case 5: // Erase a run.
        bytes.erase(at, 1 + random.below(std::min<size_t>(size - at, 16)));
        break;
    case 6: { // Copy a run of the input over another place of it.
        size_t const to = random.below(size);
        size_t const length = 1 + random.below(std::min(size - at, size - to));
        std::string const run = bytes.substr(at, length);
        bytes.replace(to, length, run);
        break;
    }
    case 7: { // The start of the input, then the rest of another (a splice).
        if (other.empty()) break;
        size_t const from = random.below(other.size());
        bytes = bytes.substr(0, at) + other.substr(from, limit - std::min(limit, at));
        break;
    }
    default: { // Add or take a small number to a byte (a length, a count).
        int const delta = static_cast<int>(random.below(33)) - 16;
        bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) + delta);
        break;
    }
    }
}

// Where a mutated input is kept while it runs, and what is said when it
// fails.
std::string keptPath;
std::string failedText;

void sayFailed()
{
    if (!failedText.empty()) {
        ssize_t const written = ::write(2, failedText.data(), failedText.size());
        (void)written;
    }
}

void onSignal(int signal)
{
    sayFailed();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The mutations: each input of `corpus` changed one to five times, the
// count and time bounded as the environment says. Answers how many ran.
size_t fuzz(std::vector<std::string> const& corpus, std::string const& target)
{
    uint64_t const seed = setting("FUZZ_REPLAY_SEED", 1);
    uint64_t const count = setting("FUZZ_REPLAY_MUTATIONS", 1000);
    auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(setting("FUZZ_REPLAY_SECONDS", 2));
    if (count == 0 || corpus.empty()) return 0;
    size_t limit = 4096;
    for (std::string const& input : corpus) limit = std::max(limit, input.size());
    int const kept = ::open(keptPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (kept < 0) {
        std::fprintf(stderr, "cannot write %s\n", keptPath.c_str());
        std::exit(1);
    }
    Random random(seed);
    size_t ran = 0;
    for (; ran < count && std::chrono::steady_clock::now() < bound; ++ran) {
        std::string bytes = corpus[random.below(corpus.size())];
        std::string const& other = corpus[random.below(corpus.size())];
        for (size_t changes = 1 + random.below(5); changes > 0; --changes) mutate(bytes, other, limit, random);
        if (::pwrite(kept, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
            ::ftruncate(kept, static_cast<off_t>(bytes.size())) != 0) {
            std::fprintf(stderr, "cannot write %s\n", keptPath.c_str());
            std::exit(1);
        }
        failedText = "\nmutation " + std::to_string(ran + 1) + " (FUZZ_REPLAY_SEED=" + std::to_string(seed) +
                     ") failed; its bytes are in " + keptPath + ": keep them in fuzz/crashes/" + target +
                     "/ with the fix\n";
        execute(bytes);
    }
    failedText.clear();
    ::close(kept);
    ::unlink(keptPath.c_str());
    return ran;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-folder [more folders or files]\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::string target = fs::path(argv[0]).filename().string();
    if (target.rfind("fuzz_", 0) == 0) target.erase(0, 5);
    keptPath = fs::absolute(fs::path(std::string(argv[0]) + ".mutation")).lexically_normal().string();
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(sayFailed);
    // Where no sanitizer reports a signal already (an abort, or no
    // sanitizer at all).
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(signal, onSignal);
    }

    std::fprintf(stderr, "replaying the empty input\n");
    execute({});
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> const files = inputs(argv[i]);
        if (i == 1 && files.empty()) {
            std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[i]);
            return 1;
        }
        for (fs::path const& file : files) {
            std::string bytes;
            if (!read(file, bytes)) {
                std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
                return 1;
            }
            std::fprintf(stderr, "replaying %s\n", file.c_str());
            execute(bytes);
            corpus.push_back(std::move(bytes));
        }
    }
    size_t const mutations = fuzz(corpus, target);
    std::printf("%zu inputs replayed and %zu mutations of them\n", corpus.size() + 1, mutations);
    return 0;
}
