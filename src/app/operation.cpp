#include "app/operation.h"

#include "amqp/envelope.h"
#include "mime/object.h"
#include "responsive/outputflags.h"

#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Quillmere::JSON::Value;

Value Operation::slot(Value const& request) { return request.contains("mime") ? request["mime"] : request["body"]; }

void Operation::start(Quillmere::Responsive::Resources* resources, Value request,
                      Quillmere::Rabbit::Rpc::Callback& callback)
{
    std::unique_ptr<Operation> operation(new Operation(resources, std::move(request), callback));
    // Answered while it was made: it is done, and goes here.
    if (operation->_done) return;
    operation->_released = true;
    operation.release(); // owned by itself until the build reports
}

Operation::Operation(Quillmere::Responsive::Resources* resources, Value request,
                     Quillmere::Rabbit::Rpc::Callback& callback)
    : _callback(callback), _request(std::move(request)), _document(slot(_request)),
      _force(static_cast<bool>(_request["force"]))
{
    Value const data = _request["data"];
    std::shared_ptr<Quillmere::Responsive::Document> personalised;
    if (!data.isNull()) personalised = _document.personalize(data);
    unsigned const flags = _force ? Quillmere::Responsive::OutputFlags::lenient : 0;
    // The build keeps what it needs of the document; the personalised copy
    // may go when this returns.
    _mime.emplace(resources, personalised ? *personalised : _document, flags,
                  [this](Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors) {
                      onReady(mime, errors);
                  });
}

Operation::~Operation() = default;

void Operation::onReady(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors)
{
    answer(mime, errors);
    _done = true;
    // The build may not touch the message after this call, so it may go.
    if (_released) delete this;
}

void Operation::answer(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors)
{
    std::string failure;
    try {
        if (!errors.empty() && !_force) {
            std::string const& first = errors.messages.front();
            _callback.fail(500, AMQP::Envelope(first.data(), first.size()));
            return;
        }
        // Without force a key that cannot sign fails the request: the
        // message must not go out as if it were signed.
        std::vector<std::string> problems;
        Quillmere::Mime::Object* object = _force ? mime->object(problems) : mime->object();
        if (object == nullptr) throw std::runtime_error("the build made no message");
        std::string const text = Quillmere::Responsive::MIME::mimeText(*object);
        _request.set("mime", Value(text.data(), text.size()));
        char const* json = _request.json();
        _callback.success(AMQP::Envelope(json, std::strlen(json)));
        return;
    } catch (std::exception const& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error while writing the message";
    }
    // The build's callback must not throw: what failed is the answer. Should
    // even that fail, the callback answers (empty) when its last copy goes.
    try {
        _callback.fail(500, failure.c_str());
    } catch (...) {
    }
}
