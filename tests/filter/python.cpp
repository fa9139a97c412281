#include "python.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace FilterTest {

std::string python(std::string const& script, std::string const& input)
{
    std::string path = (std::filesystem::temp_directory_path() / "glimmerant-codec-XXXXXX").string();
    int file = mkstemp(path.data());
    if (file < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return "";
    }
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(file, input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(file);

    int out[2];
    if (pipe(out) != 0) {
        unlink(path.c_str());
        ADD_FAILURE() << "pipe failed";
        return "";
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execlp("python3", "python3", "-c", script.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    unlink(path.c_str());
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "python3 failed (status " << status << ") running:\n" << script;
        return "";
    }
    return output;
}

} // namespace FilterTest
