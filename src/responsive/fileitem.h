#pragma once

#include "json/value.h"
#include "responsive/generator.h"
#include "responsive/template.h"

#include <memory>
#include <string>
#include <vector>

// What attachments and embedded items share: a file the message carries,
// read from one element of the document's "attachments" or "embedded".
// FileItem is the base of both kinds (Attachment, EmbeddedItem), over the
// class that derives from it (`Self`) and the settings it reads (`Settings`,
// a FileSettings); FileGenerator is what the generators of both hold, and
// FileList is the list of one kind. What the kinds do differently, where
// the file goes in the message and the texts of their problems, each kind
// says itself (its Placement and problem texts, see Attachment); how the
// bytes come, from the document (RawFile) or loaded (OnlineFile), is the
// same for both. The templates are made once for each kind, in the .cpp
// named after it (attachments.cpp, onlineattachment.cpp, ...), which the
// headers announce with "extern template"; FileItem::create in
// fileitem.cpp.
//
// A file follows the document's elements: read with the document
// (create), personalised for one recipient (a copy sharing what was read,
// with the recipient's data), compiled, and prepared when a message is
// built: prepare() starts what the file needs and gives the generator that
// adds it to the message (prepare(MIME&)). The generator's prepare(MIME&)
// throws std::runtime_error for a problem (a file name that does not
// render: "Personalization: ..."); the message build records the text and
// leaves the file out.
//
// Ownership: a file is always held as std::shared_ptr<Self const>. The
// settings read from JSON are shared by the file and all its copies; the
// recipient's data is not owned and must outlive the copy (the personalised
// document holds both). Immutable once made, except that templates cache
// their compiled form. One conversion at a time, on one thread. Not
// copyable; a FileList is a value (copies share the files).

// Karvolin::Data comes declared with the templates (template.h).
namespace Quillmere::Responsive {

class Resources;

// What every file reads from its JSON: the file name.
class FileSettings {
public:
    FileSettings(Version const& version, JSON::Value const& json);
    FileSettings(FileSettings const&) = delete;
    FileSettings& operator=(FileSettings const&) = delete;
    virtual ~FileSettings() = default;

    // "name" (empty when absent or not a string).
    Template const& name() const { return _name; }

private:
    Template _name;
};

template <typename Self, typename Settings>
class FileItem : public std::enable_shared_from_this<Self> {
public:
    // What the file reads from its JSON, shared with its copies.
    using ReadOnly = Settings;

    // The file of one element of the document's list: raw when its "data"
    // is a string (whatever else it holds), otherwise online when its "url"
    // is a string, otherwise none (an empty pointer, nothing reported).
    static std::shared_ptr<Self const> create(Version const& version, JSON::Value const& json);

    FileItem(FileItem const&) = delete;
    FileItem& operator=(FileItem const&) = delete;
    virtual ~FileItem() = default;

    // Compiles the templates: true when all compiled. A failure answers
    // false when `tolerate`, otherwise throws std::runtime_error
    // "Personalization: " and the compiler's text. Default: the name.
    virtual bool compile(bool tolerate) const { return _settings->name().compile(tolerate); }

    // A copy for the recipient of `data`, sharing the settings.
    // REQUIRES: data, when given, outlives the copy.
    virtual std::shared_ptr<Self const> personalize(Karvolin::Data const* data) const = 0;

    // Starts what the file needs through `resources` (an online one starts
    // its download) and gives its generator. `flags` are the build's output
    // flags; with OutputFlags::lenient a failed download leaves the file out
    // silently. Throws std::runtime_error for a problem of the file (no
    // generator then). The resources must outlive the download; the
    // generator is held by the load until it calls back.
    // REQUIRES: held by a std::shared_ptr.
    virtual std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const = 0;

    // The file name for the recipient, failures not tolerated: with no
    // data the template's text; a failing template throws
    // "Personalization: " and the engine's text.
    std::string name() const { return _settings->name().process(_data, false); }

    Settings const& settings() const { return *_settings; }

    // The recipient's data, null in a file read from the document.
    Karvolin::Data const* data() const { return _data; }

protected:
    // REQUIRES: settings is not null.
    FileItem(std::shared_ptr<Settings const> settings, Karvolin::Data const* data)
        : _settings(std::move(settings)), _data(data)
    {
    }

    // The settings, to share with a copy.
    std::shared_ptr<Settings const> const& sharedSettings() const { return _settings; }

private:
    std::shared_ptr<Settings const> _settings;
    Karvolin::Data const* _data;
};

// What the generator of a file holds, whatever brings its bytes: the output
// flags, the file (for its name) and where it goes (`Placement`, the kind's).
// Shares the file; not copyable.
template <typename File, typename Placement>
class FileGenerator : public Generator {
public:
    // REQUIRES: file is not null.
    FileGenerator(unsigned flags, std::shared_ptr<File const> file, Placement placement)
        : _flags(flags), _file(std::move(file)), _placement(std::move(placement))
    {
    }

    unsigned flags() const { return _flags; }

    // Where the file goes.
    Placement const& placement() const { return _placement; }

protected:
    File const& file() const { return *_file; }

private:
    unsigned _flags;
    std::shared_ptr<File const> _file;
    Placement _placement;
};

// The files of one kind in a document, in document order: what the list
// gives (see FileItem::create; elements of neither kind are left out
// without a word), or the personalised copies of another list.
// Intentionally copyable (copies share the files). One thread at a time.
template <typename Item>
class FileList {
public:
    // No files.
    FileList() = default;

    // The files of the array `json` (anything else gives none).
    FileList(Version const& version, JSON::Value const& json);

    // The copies of `source`'s files for the recipient of `data`.
    // REQUIRES: data, when given, outlives the copies.
    FileList(FileList const& source, Karvolin::Data const* data);

    FileList(FileList const&) = default;
    FileList& operator=(FileList const&) = default;
    virtual ~FileList() = default;

    // Compiles every file: true when all compiled. Without `tolerate` the
    // first failure throws (see FileItem::compile).
    bool compile(bool tolerate) const;

    // The files, in document order.
    std::vector<std::shared_ptr<Item const>> items;
};

template <typename Item>
FileList<Item>::FileList(Version const& version, JSON::Value const& json)
{
    if (!json.isArray()) return;
    size_t const size = json.size();
    items.reserve(size);
    for (size_t index = 0; index < size; ++index) {
        if (auto item = Item::create(version, json.element(index))) items.push_back(std::move(item));
    }
}

template <typename Item>
FileList<Item>::FileList(FileList const& source, Karvolin::Data const* data)
{
    items.reserve(source.items.size());
    for (auto const& item : source.items) items.push_back(item->personalize(data));
}

template <typename Item>
bool FileList<Item>::compile(bool tolerate) const
{
    bool all = true;
    for (auto const& item : items) all = item->compile(tolerate) && all;
    return all;
}

} // namespace Quillmere::Responsive
