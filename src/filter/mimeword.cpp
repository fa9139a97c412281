#include "filter/mimeword.h"

#include "filter/base64decode.h"
#include "filter/charset.h"
#include "filter/mimehex.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace Quillmere::Filter {

MimeWord::MimeWord(char const* data, size_t size, bool stable)
    : _data(data), _size(size), _stable(stable), _word(data), _wordSize(size)
{
    if (size <= 7 || data[0] != '=' || data[1] != '?' || data[size - 2] != '?' || data[size - 1] != '=') return;
    // The "?" that ends the character set, among the bytes before the last
    // four (which hold at least the encoding's "?", the text's "?" and "?=").
    auto mark = static_cast<char const*>(std::memchr(data + 2, '?', size - 6));
    if (mark == nullptr) return;
    char const* name = data + 2;
    auto star = static_cast<char const*>(std::memchr(name, '*', static_cast<size_t>(mark - name)));
    _charset.assign(name, static_cast<size_t>((star != nullptr ? star : mark) - name));
    char letter = static_cast<char>(mark[1] | 0x20);
    if ((letter != 'q' && letter != 'b') || mark[2] != '?') return;
    _encoding = letter;
    _data = mark + 3;
    _size = static_cast<size_t>(data + size - 2 - _data);
}

size_t MimeWord::writeAsIs(Result* out) const
{
    return out->append(_word, _wordSize, _stable);
}

size_t MimeWord::write(char const* target, Result* out) const
{
    if (_encoding == 0) return writeAsIs(out);
    // Both stages are made before anything is written: a word that cannot
    // be converted at all is shown as it stands.
    std::unique_ptr<Charset> charset;
    std::unique_ptr<Base64Decode> base64;
    try {
        if (_charset.empty()) return writeAsIs(out);
        charset = std::make_unique<Charset>(out, target, _charset.c_str());
        if (_encoding == 'b') base64 = std::make_unique<Base64Decode>(false, charset.get());
    } catch (std::exception const&) {
        return writeAsIs(out);
    }
    try {
        size_t total = 0;
        if (base64 != nullptr) {
            total += base64->process(_data, _size, _stable);
            base64.reset();
            total += charset->flush();
        } else {
            std::string decoded;
            decoded.reserve(_size);
            for (size_t i = 0; i < _size; ++i) {
                char c = _data[i];
                if (c == '_') {
                    decoded += ' ';
                } else if (c == '=' && i + 2 < _size && MimeHex::isHex(_data[i + 1]) && MimeHex::isHex(_data[i + 2])) {
                    decoded += MimeHex::byte(_data[i + 1], _data[i + 2]);
                    i += 2;
                } else {
                    // Also a malformed escape: its "=" stands for itself.
                    decoded += c;
                }
            }
            total += charset->process(decoded.data(), decoded.size(), false);
            total += charset->flush();
        }
        charset.reset();
        return total;
    } catch (std::exception const&) {
        return 0;
    }
}

} // namespace Quillmere::Filter
