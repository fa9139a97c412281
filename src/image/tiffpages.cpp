/*
 * Walks the chain of directories in a TIFF and turns each into a TiffPage, giving up on the whole
 * file at the first thing it cannot account for. Reader fetches numbers in the file's byte order,
 * and its has() must pass for a range before anything there is fetched. For each directory, read()
 * first gathers the wanted entries into slots, with their types, counts and places checked, and
 * only then takes values from them, so the later steps fetch without checking again.
 */
#include "image/tiffpages.h"

#include <algorithm>
#include <cstring>

namespace Quillmere::Image {

namespace {

// The bytes of a TIFF, read in its byte order; every read is checked.
class Reader {
public:
    Reader(unsigned char const* data, std::size_t size, bool big) : _data(data), _size(size), _big(big) {}

    // Compares by subtraction, since at + length could wrap around; testing `at` first keeps _size
    // - at from going below zero. With 100 bytes, has(96, 4) holds and has(97, 4) does not.
    bool has(uint64_t at, uint64_t length) const { return at <= _size && length <= _size - at; }

    // REQUIRES: has(at, 1) / has(at, 2) / has(at, 4).
    uint32_t u8(uint64_t at) const { return _data[at]; }
    uint32_t u16(uint64_t at) const
    {
        unsigned char const* p = _data + at;
        return _big ? (p[0] << 8u) | p[1] : p[0] | (p[1] << 8u);
    }
    uint32_t u32(uint64_t at) const
    {
        unsigned char const* p = _data + at;
        return _big ? (uint32_t(p[0]) << 24) | (p[1] << 16u) | (p[2] << 8u) | p[3]
                    : p[0] | (p[1] << 8u) | (p[2] << 16u) | (uint32_t(p[3]) << 24);
    }

private:
    unsigned char const* _data;
    std::size_t _size;
    bool _big;
};

// The tags that tell a page's size and layout.
enum Tag : uint32_t {
    imageWidth = 256,
    imageLength = 257,
    bitsPerSample = 258,
    compression = 259,
    samplesPerPixel = 277,
    rowsPerStrip = 278,
    tileWidth = 322,
    tileLength = 323,
};

// A tag's index here is also its slot in read()'s `found`, so a tag can be looked up there only if
// it is listed here.
constexpr Tag tags[] = {imageWidth,      imageLength,  bitsPerSample, compression,
                        samplesPerPixel, rowsPerStrip, tileWidth,     tileLength};

// An entry's numbers: BYTE, SHORT or LONG values, `count` of them, in the
// entry where they fit in its four bytes, else at the offset it holds.
struct Entry {
    uint32_t type;
    uint32_t count;
    uint64_t at;  // where the first value lies

    // 0 marks a type that is not handled. read() refuses such entries, which lets value() take
    // whatever is neither 1 nor 3 as a LONG.
    static uint32_t width(uint32_t type) { return type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0; }

    uint32_t value(Reader const& reader, uint32_t index) const
    {
        uint64_t const place = at + uint64_t(index) * width(type);
        return type == 1 ? reader.u8(place) : type == 3 ? reader.u16(place) : reader.u32(place);
    }
};

} // namespace

std::optional<std::vector<TiffPage>> TiffPages::read(void const* data, std::size_t size, std::size_t most)
{
    auto const bytes = static_cast<unsigned char const*>(data);
    if (bytes == nullptr || size < 8) return std::nullopt;
    bool big = false;
    if (std::memcmp(bytes, "II*\0", 4) == 0) {
        big = false;
    } else if (std::memcmp(bytes, "MM\0*", 4) == 0) {
        big = true;
    } else {
        return std::nullopt;
    }
    Reader const reader(bytes, size, big);

    std::vector<TiffPage> pages;
    std::vector<uint32_t> passed;
    for (uint32_t offset = reader.u32(4); offset != 0 && pages.size() < most;) {
        // Ends a chain that loops. The page limit is tested first, so with `most` at 1 a directory
        // that points to itself still yields its one page.
        if (std::find(passed.begin(), passed.end(), offset) != passed.end()) return std::nullopt;
        passed.push_back(offset);
        if (!reader.has(offset, 2)) return std::nullopt;
        uint32_t const count = reader.u16(offset);
        uint64_t const first = uint64_t(offset) + 2;
        // Covers the 12-byte entries and the 4-byte offset after them, which the end of the loop
        // fetches unchecked.
        if (!reader.has(first, uint64_t(count) * 12 + 4)) return std::nullopt;

        // Each tag that matters once at the most, of a numeric type whose
        // values lie within the bytes.
        std::optional<Entry> found[std::size(tags)];
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t const entry = first + uint64_t(i) * 12;
            uint32_t const tag = reader.u16(entry);
            auto const known = std::find(std::begin(tags), std::end(tags), tag);
            if (known == std::end(tags)) continue;
            std::optional<Entry>& slot = found[known - std::begin(tags)];
            if (slot) return std::nullopt;
            uint32_t const type = reader.u16(entry + 2);
            uint32_t const values = reader.u32(entry + 4);
            uint32_t const width = Entry::width(type);
            if (width == 0 || values == 0) return std::nullopt;
            // Needs 64 bits: 0x40000001 LONGs would wrap to a length of 4 in 32 bits and pass for
            // a value held in the entry.
            uint64_t const length = uint64_t(values) * width;
            // Two SHORTs fill the entry's own four bytes; three take 6 bytes, so the entry holds
            // their offset instead.
            uint64_t const at = length <= 4 ? entry + 8 : reader.u32(entry + 8);
            if (!reader.has(at, length)) return std::nullopt;
            if (tag != bitsPerSample && values != 1) return std::nullopt;
            slot = Entry{type, values, at};
        }
        auto const entry = [&](Tag tag) -> std::optional<Entry> const& {
            return found[std::find(std::begin(tags), std::end(tags), tag) - std::begin(tags)];
        };
        auto const single = [&](Tag tag) -> std::optional<uint32_t> {
            if (!entry(tag)) return std::nullopt;
            return entry(tag)->value(reader, 0);
        };

        TiffPage page;
        page.width = single(imageWidth).value_or(0);
        page.height = single(imageLength).value_or(0);
        if (page.width == 0 || page.height == 0) return std::nullopt;
        page.compression = single(compression).value_or(1);
        page.samples = single(samplesPerPixel).value_or(1);
        if (page.samples == 0) return std::nullopt;
        // Without this entry the page keeps TiffPage's default of 1 bit. With sizes 5, 6 and 5 it
        // gets 6.
        if (std::optional<Entry> const& sizes = entry(bitsPerSample)) {
            page.bits = 0;
            for (uint32_t i = 0; i < sizes->count; ++i) page.bits = std::max(page.bits, sizes->value(reader, i));
        }
        std::optional<uint32_t> const across = single(tileWidth);
        std::optional<uint32_t> const down = single(tileLength);
        if (across.has_value() != down.has_value()) return std::nullopt;
        if (across) {
            if (*across == 0 || *down == 0) return std::nullopt;
            page.tiled = true;
            page.pieceWidth = *across;
            page.pieceHeight = *down;
        } else {
            page.pieceWidth = page.width;
            // For a page 100 high, 16 rows per strip give pieces of 16, while 4294967295 or no
            // entry gives 100. A value of 0 is turned into the full height below.
            page.pieceHeight = std::min(page.height, single(rowsPerStrip).value_or(page.height));
            if (page.pieceHeight == 0) page.pieceHeight = page.height;
        }
        pages.push_back(page);
        offset = reader.u32(first + uint64_t(count) * 12);
    }
    // Reached with no pages when the first offset is 0 or `most` is 0.
    if (pages.empty()) return std::nullopt;
    return pages;
}

} // namespace Quillmere::Image
