/*
 * Splits a broker address into its parts and answers lookups in its options. The constructor cuts
 * the scheme and then the user information off the front of a view, finds the slash and the
 * question mark in what is left, and takes virtual host, options, host and port from between those
 * marks. Parts the text does not give keep the defaults set in the class. Both option lookups go
 * through the same case-insensitive map, the numeric one by way of the textual one.
 */
#include "amqp/address.h"

#include "toolbox/ascii.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <strings.h>

namespace AMQP {

namespace {

using Quillmere::Toolbox::Ascii::hexValue;

// Decodes %XX escapes; a '%' that is not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: for "%2f" the test is 0 + 2 < 3 and holds, for
        // "%2" it is 0 + 2 < 2 and the '%' is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                result.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits, while the loop's own step passes the '%'. Decoded output
                // is not read again, so "%252f" becomes "%2f" and not "/".
                i += 2;
                continue;
            }
        }
        result.push_back(text[i]);
    }
    return result;
}

// The port is a decimal number from 1 to 65535; anything else would connect
// somewhere the user did not ask for.
uint16_t parsePort(std::string_view text)
{
    // strtol needs a terminated string, which a view into the address is not. It reports overflow
    // only through errno and never clears it, hence the reset before the call. An empty port reads
    // as 0 and fails the range check.
    std::string copy(text);
    errno = 0;
    long value = std::strtol(copy.c_str(), nullptr, 10);
    if (errno != 0 || value < 1 || value > 65535) throw std::runtime_error("AMQP address has an invalid port");
    return static_cast<uint16_t>(value);
}

} // namespace

bool Address::icasecmp::operator()(const std::string& a, const std::string& b) const
{
    // Keys that differ only in letter case are less in neither direction, so the map holds them as
    // one entry.
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

Address::Address(const char* data, size_t size)
{
    std::string_view text(data, size);
    if (text.starts_with("amqps://")) {
        _secure = true;
        _port = 5671;
        text.remove_prefix(8);
    } else if (text.starts_with("amqp://")) {
        text.remove_prefix(7);
    } else {
        throw std::runtime_error("AMQP address should start with \"amqp://\" or \"amqps://\"");
    }

    // User information: up to the first '@', wherever it stands.
    if (auto at = text.find('@'); at != std::string_view::npos) {
        std::string_view info = text.substr(0, at);
        if (auto colon = info.find(':'); colon != std::string_view::npos) {
            _login = Login(std::string(info.substr(0, colon)), std::string(info.substr(colon + 1)));
        } else {
            _login = Login(std::string(info), "");
        }
        text.remove_prefix(at + 1);
    }

    // Path and query.
    size_t slash = text.find('/');
    // With "host:5673/%2f?a=1" the slash is at 9 and the question mark at 13, so the virtual host
    // is the 3 characters from 10, "%2f", decoded to "/".
    size_t question = slash == std::string_view::npos ? text.find('?') : text.find('?', slash);
    if (slash != std::string_view::npos) {
        size_t end = question == std::string_view::npos ? text.size() : question;
        std::string_view vhost = text.substr(slash + 1, end - slash - 1);
        if (!vhost.empty()) _vhost = percentDecode(vhost);
    }

    // Options.
    if (question != std::string_view::npos && question + 1 < text.size()) {
        std::string_view query = text.substr(question + 1);
        while (true) {
            size_t amp = query.find('&');
            std::string_view segment = query.substr(0, amp);
            if (auto equals = segment.find('='); equals != std::string_view::npos) {
                std::string key(segment.substr(0, equals));
                std::string value(segment.substr(equals + 1));
                // A repeated option takes the last value, which emplace alone would not do since
                // it leaves an existing entry alone; the key keeps its first spelling. Segments
                // without '=' are passed over.
                auto it = _options.find(key);
                if (it != _options.end()) it->second = std::move(value);
                else _options.emplace(std::move(key), std::move(value));
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }

    // Host and port.
    size_t hostEnd = slash != std::string_view::npos ? slash : (question != std::string_view::npos ? question : text.size());
    std::string_view host = text.substr(0, hostEnd);
    if (auto colon = host.find(':'); colon != std::string_view::npos) {
        _hostname = std::string(host.substr(0, colon));
        _port = parsePort(host.substr(colon + 1));
    } else {
        _hostname = std::string(host);
    }
}

const char* Address::option(const char* name) const
{
    auto it = _options.find(name);
    return it == _options.end() ? nullptr : it->second.c_str();
}

int Address::option(const char* name, int fallback) const
{
    // The fallback stands in only for an absent option; a value that does not start with a number
    // reads as 0.
    const char* value = option(name);
    if (value == nullptr) return fallback;
    // strtoll saturates where atoll would be undefined; the value is then
    // clamped to int rather than wrapped.
    long long number = std::strtoll(value, nullptr, 10);
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

} // namespace AMQP
