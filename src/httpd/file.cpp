#include "httpd/file.h"

#include "httpd/connection.h"
#include "httpd/etag.h"
#include "httpd/features.h"
#include "httpd/method.h"
#include "httpd/timestamp.h"
#include "magic/cookie.h"
#include "magic/mimetype.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace Quillmere::Httpd {

namespace {

constexpr char outside[] = "path outside the served folder";

// The root, resolved; it must be a folder.
std::string resolvedRoot(std::string const& root)
{
    Realpath folder(root.c_str());
    if (!folder.directory()) throw std::runtime_error("not a folder");
    return folder.path();
}

// `path` under `root`, refused when a segment is ".." or it holds a NUL
// byte: such a path means to leave the folder, whatever lies there.
std::string joined(std::string const& root, std::string const& path)
{
    if (path.find('\0') != std::string::npos) throw File::Error(403, outside);
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (segment == "..") throw File::Error(403, outside);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    size_t start = path.find_first_not_of('/');
    std::string result = root;
    if (start != std::string::npos) result.append("/").append(path, start, std::string::npos);
    return result;
}

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    ~Descriptor()
    {
        if (_fd >= 0) ::close(_fd);
    }
    int fd() const { return _fd; }

private:
    int _fd;
};

// Whether the file open at `fd` lies in `root`: its path as the kernel
// knows it, or, where /proc cannot tell, whether it is still the file
// that was resolved.
bool inside(int fd, std::string const& root, struct stat const& opened, struct stat const& resolved)
{
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
    if (length > 0 && static_cast<size_t>(length) < sizeof(target)) {
        std::string_view path(target, static_cast<size_t>(length));
        if (root == "/") return true;
        return path.substr(0, root.size()) == root && path.size() > root.size() && path[root.size()] == '/';
    }
    return opened.st_dev == resolved.st_dev && opened.st_ino == resolved.st_ino;
}

// At most `limit` bytes of `fd`, to its end. Throws File::Error 500 with
// the system's text when a read fails.
std::string contents(int fd, size_t limit)
{
    std::string data(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        ssize_t n = ::read(fd, data.data() + got, limit - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw File::Error(500, std::strerror(errno));
        }
    }
    data.resize(got);
    return data;
}

// The content type: by extension (".js", ".html", ".css"), else from the
// process's one libmagic cookie, which is not safe for two threads at once.
std::string type(std::string const& path, std::string const& data)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    static Magic::Cookie cookie(1040);
    return Magic::MimeType(cookie, path.c_str(), data.data(), data.size()).type();
}

void line(Connection* connection, char const* name, std::string const& value)
{
    connection->header(name, std::strlen(name), value.data(), value.size());
}

} // namespace

File::File(std::string const& root, std::string const& path)
    : _root(resolvedRoot(root)), _path(joined(_root, path).c_str())
{
    if (!_path.within(_root)) throw Error(403, outside);
    if (!_path.regular()) throw std::runtime_error("not a real file");
}

size_t File::sendto(Connection* connection, Features const& features, std::vector<std::string> const& lines) const
{
    // Not following a last link, and not waiting on a FIFO swapped in.
    Descriptor file(::open(_path.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.fd() < 0) throw std::runtime_error(std::strerror(errno));
    struct stat status;
    if (::fstat(file.fd(), &status) != 0) throw std::runtime_error(std::strerror(errno));
    if (!S_ISREG(status.st_mode)) throw std::runtime_error("not a real file");
    if (!inside(file.fd(), _root, status, _path.status())) throw Error(403, outside);
    std::string data = contents(file.fd(), static_cast<size_t>(status.st_size));
    ETag tag(data.data(), data.size());

    // A client's copy is current when its tag matches and it is not older
    // than the file.
    bool current = features.etags().matches(tag.text()) && features.ifModifiedSince() >= status.st_mtime;
    // Whatever may throw comes before the first byte of the response.
    std::string contentType = current ? std::string() : type(_path.path(), data);
    connection->result(features, current ? 304 : 200);
    connection->headers(features);
    Timestamp modified(status.st_mtime);
    connection->header("last-modified", 13, modified.text(), modified.size());
    line(connection, "etag", tag.text());
    connection->header("cache-control", 13, "no-cache", 8);
    if (current) {
        connection->header("content-length", 14, "0", 1);
        connection->buffer("\r\n", 2);
        connection->flush();
        connection->finalize(features);
        return 0;
    }
    line(connection, "content-type", contentType);
    line(connection, "content-length", std::to_string(data.size()));
    for (std::string const& extra : lines) connection->header(extra.data(), extra.size());
    connection->buffer("\r\n", 2);
    if (features.method() == Method::Head) {
        connection->flush();
        connection->finalize(features);
        return 0;
    }
    size_t sent = connection->write(data.data(), data.size());
    if (sent < data.size()) {
        // The peer stopped taking it: the connection cannot carry another
        // response.
        connection->close();
        return sent;
    }
    connection->finalize(features);
    return sent;
}

} // namespace Quillmere::Httpd
