// Authentication-Results and the three ARC fields: the input is read as an
// Authentication-Results value and as the values of ARC-Authentication-
// Results, ARC-Seal and ARC-Message-Signature, strictly and leniently.
// Reading fails only with the errors the classes name (std::runtime_error,
// and std::out_of_range or std::invalid_argument for numbers); whatever
// reads is written, and the text reads again in the same mode as the same
// value (id, version, every result, reason and property, less the bytes a
// quoted string cannot be written with; the tags of a signature) and
// writes the same text. The folded forms of the results fields unfold to
// the plain one.

#include "fuzz.h"
#include "headerforms.h"

#include "mime/auth/arcauthenticationresults.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/arcsealsignature.h"
#include "mime/auth/authenticationresults.h"
#include "mime/capabilities.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace Quillmere::Mime;

namespace {

using Fuzz::Range;

constexpr std::string_view prefix = "Authentication-Results: ";

std::string written(Encodable const& object, Form form)
{
    std::string const text = writtenIn(object, Capabilities::utf8(), form, prefix);
    if (form == Form::plain) return text;
    // A fold right after the field name leaves the name's blank in front of
    // the value, where a reader skips it.
    return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

// A text as it reads back: the CR, LF and NUL bytes that a quoted string
// may hold are left out when it is written, since no header line holds them.
std::string writable(std::string text)
{
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return text;
}

void sameResults(AuthenticationResults const& mine, AuthenticationResults const& theirs)
{
    FUZZ_CHECK(theirs.authservId() == writable(mine.authservId()));
    FUZZ_CHECK(theirs.version() == mine.version());
    FUZZ_CHECK(theirs.results().size() == mine.results().size());
    for (size_t i = 0; i < mine.results().size(); ++i) {
        AuthenticationResult const& a = mine.results()[i];
        AuthenticationResult const& b = theirs.results()[i];
        FUZZ_CHECK(b.method() == a.method());
        FUZZ_CHECK(b.version() == a.version());
        FUZZ_CHECK(b.result() == a.result());
        FUZZ_CHECK(b.reason() == writable(a.reason()));
        // Properties that write nothing are not read back.
        size_t k = 0;
        for (AuthenticationProperty const& property : a.properties()) {
            if (property.empty()) continue;
            FUZZ_CHECK(k < b.properties().size());
            AuthenticationProperty const& other = b.properties()[k++];
            FUZZ_CHECK(other.ptype() == property.ptype());
            FUZZ_CHECK(other.property() == property.property());
            FUZZ_CHECK(other.kind() == property.kind());
            FUZZ_CHECK(other.text() == writable(property.text()));
        }
        FUZZ_CHECK(k == b.properties().size());
    }
}

void sameInstance(AuthenticationResults const&, AuthenticationResults const&) {}

void sameInstance(ArcAuthenticationResults const& mine, ArcAuthenticationResults const& theirs)
{
    FUZZ_CHECK(theirs.instance() == mine.instance());
}

// Reads `text` as `Field`; null when it does not read with one of the
// errors the classes name.
template <typename Field, typename... Mode>
std::unique_ptr<Field> read(std::string_view text, Mode... mode)
{
    Range const range(text);
    try {
        return std::make_unique<Field>(range.data(), range.size, mode...);
    } catch (std::runtime_error const&) {
    } catch (std::out_of_range const&) {
    } catch (std::invalid_argument const&) {
    }
    return nullptr;
}

// A results field (plain or ARC) written in every form reads again in the
// same mode as the same value and writes the same text.
template <typename Field, typename... Mode>
void resultsReadBack(Field const& field, Mode... mode)
{
    std::string const text = written(field, Form::plain);
    for (Form form : {Form::plain, Form::folded, Form::wrapped}) {
        std::string const formText = form == Form::plain ? text : written(field, form);
        FUZZ_CHECK(formText == text);
        auto const again = read<Field>(formText, mode...);
        FUZZ_CHECK(again != nullptr);
        sameResults(field, *again);
        sameInstance(field, *again);
        FUZZ_CHECK(written(*again, Form::plain) == text);
    }
}

// A signature's text reads again in the same mode with the same tags and
// instance and writes the same text.
template <typename Field>
void signatureReadsBack(Field const& field, bool strict)
{
    std::string const text = written(field, Form::plain);
    auto const again = read<Field>(text, strict);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(again->sameTags(field));
    FUZZ_CHECK(again->instance() == field.instance());
    FUZZ_CHECK(written(*again, Form::plain) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // Each field is read and written a dozen times: long texts add nothing.
    if (size > 4096) return 0;
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    for (bool strict : {true, false}) {
        if (auto const field = read<AuthenticationResults>(text, strict)) resultsReadBack(*field, strict);
        if (auto const seal = read<ArcSealSignature>(text, strict)) signatureReadsBack(*seal, strict);
        if (auto const signature = read<ArcMessageSignature>(text, strict)) signatureReadsBack(*signature, strict);
    }
    if (auto const field = read<ArcAuthenticationResults>(text)) {
        FUZZ_CHECK(field->consumed() <= size);
        resultsReadBack(*field);
    }
    return 0;
}
