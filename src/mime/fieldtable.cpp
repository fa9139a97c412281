/*
 * Ties a field name to the function that parses its value and to the form in which the value is
 * written. The rows hold plain function pointers, so a caller gets a HeaderField back without
 * knowing the class. A name is looked up by a linear scan of constant data. The test for
 * structured names tries the rows first and then a second list, while the test for human-readable
 * names looks at the name alone.
 */
#include "mime/fieldtable.h"

#include "mime/auth/arcauthenticationresults.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/arcsealsignature.h"
#include "mime/auth/authenticationresults.h"
#include "mime/auth/dkimsignature.h"
#include "mime/contentdisposition.h"
#include "mime/contentid.h"
#include "mime/contenttransferencoding.h"
#include "mime/contenttype.h"
#include "mime/mailbox.h"
#include "mime/mailboxes.h"
#include "mime/targets.h"

#include <cstring>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

// Passes true as the constructor's third argument. A rejected value leaves as an exception, not as
// a null pointer; Header::structured() catches it and has the value stored as plain text.
template <typename Class>
std::unique_ptr<HeaderField> parseStrict(char const* data, size_t size)
{
    return std::make_unique<Class>(data, size, true);
}

// For classes made from the text alone; one that needs further arguments gets a function of its
// own, as parseDkim does.
template <typename Class>
std::unique_ptr<HeaderField> parse(char const* data, size_t size)
{
    return std::make_unique<Class>(data, size);
}

// A DKIM-Signature as a verifier reads it: strict, not in ARC mode.
std::unique_ptr<HeaderField> parseDkim(char const* data, size_t size)
{
    return std::make_unique<DkimSignature>(data, size, true, false);
}

using Form = FieldTable::Form;

// The first matching row wins, so a name belongs here once. A row also makes structured() true for
// its name. With a fixed name, setting "CONTENT-TYPE" stores "Content-Type"; with null, as for
// "from", the caller's spelling stays.
FieldTable::Row const rows[] = {
    // A multipart type must name its boundary; a transfer encoding must be
    // one of the five.
    {"content-type", parseStrict<ContentType>, Form::LineLength, "Content-Type"},
    {"content-disposition", parse<ContentDisposition>, Form::LineLength, "Content-Disposition"},
    {"content-transfer-encoding", parse<ContentTransferEncoding>, Form::Result, "Content-Transfer-Encoding"},
    {"content-id", parse<ContentID>, Form::LineLength, "Content-ID"},
    {"from", parseStrict<Mailboxes>, Form::Mailboxes, nullptr},
    {"resent-from", parseStrict<Mailboxes>, Form::Mailboxes, nullptr},
    {"sender", parseStrict<Mailbox>, Form::Mailbox, nullptr},
    {"to", parseStrict<Targets>, Form::Mailboxes, nullptr},
    {"cc", parseStrict<Targets>, Form::Mailboxes, nullptr},
    {"bcc", parseStrict<Targets>, Form::Mailboxes, nullptr},
    {"reply-to", parseStrict<Targets>, Form::Mailboxes, nullptr},
    {"resent-to", parseStrict<Targets>, Form::Mailboxes, nullptr},
    {"resent-cc", parseStrict<Targets>, Form::Mailboxes, nullptr},
    {"resent-bcc", parseStrict<Targets>, Form::Mailboxes, nullptr},
    {"resent-reply-to", parseStrict<Targets>, Form::Mailboxes, nullptr},
    // The fields of message authentication. An ARC field that lacks a
    // required tag does not parse and stays plain text.
    {"authentication-results", parseStrict<AuthenticationResults>, Form::LineLength, nullptr},
    {"arc-authentication-results", parse<ArcAuthenticationResults>, Form::LineLength, nullptr},
    {"dkim-signature", parseDkim, Form::LineLength, nullptr},
    {"arc-seal", parseStrict<ArcSealSignature>, Form::LineLength, nullptr},
    {"arc-message-signature", parseStrict<ArcMessageSignature>, Form::LineLength, nullptr},
};

// Structured fields without a row of their own: their syntax is defined
// (RFC 5322, 2045, 2183, 2369, 2919, 3834, 6376, 8058, 8601, 8617), and
// none of it is free text that encoded words could stand for.
char const* const structuredNames[] = {
    "date",
    "message-id",
    "in-reply-to",
    "references",
    "keywords",
    "resent-date",
    "resent-sender",
    "resent-message-id",
    "return-path",
    "received",
    "mime-version",
    "content-type",
    "content-transfer-encoding",
    "content-id",
    "content-disposition",
    "content-language",
    "content-location",
    "content-md5",
    "list-id",
    "list-unsubscribe",
    "list-unsubscribe-post",
    "list-subscribe",
    "list-help",
    "list-post",
    "list-owner",
    "list-archive",
    "auto-submitted",
    "disposition-notification-to",
    "dkim-signature",
    "authentication-results",
    "arc-authentication-results",
    "arc-message-signature",
    "arc-seal",
    "received-spf",
};

} // namespace

// The pointer leads into the static table, so it stays good and must not be freed. Null is an
// ordinary answer.
FieldTable::Row const* FieldTable::find(Key const& name)
{
    for (Row const& row : rows) {
        if (name.equals(row.name, std::strlen(row.name))) return &row;
    }
    return nullptr;
}

// A name with a row needs no entry in structuredNames: "reply-to" is found by its row, "date" only
// by the list.
bool FieldTable::structured(Key const& name)
{
    if (find(name) != nullptr) return true;
    for (char const* known : structuredNames) {
        if (name.equals(known, std::strlen(known))) return true;
    }
    return false;
}

// Not the opposite of structured(): "comments" is in neither group, so its value goes through
// FoldedText unless it is the caller's own text holding "=?".
bool FieldTable::words(Key const& name)
{
    if (name.equals("subject", 7)) return true;
    // The size test keeps the comparison within the name; "x-" alone passes.
    return name.size() >= 2 && strncasecmp(name.data(), "x-", 2) == 0;
}

} // namespace Quillmere::Mime
