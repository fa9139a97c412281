/*
 * Converts a table of inputs with a Python function by way of one interpreter process. The inputs
 * go into a temporary file as length-prefixed records, the driver appended to the caller's script
 * turns each into a record on standard output, and python() splits that output again. Both
 * directions carry lengths, so the data may hold line ends and NUL bytes.
 */
#include "python.h"

#include "support/process.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace FilterTest {

namespace {

// Reads the inputs, each a decimal length, a line end and the bytes, from
// the file named by sys.argv[1], and answers each in the same form.
char const driver[] = "\n"
                      "def _answers():\n"
                      "    import sys\n"
                      "    data = open(sys.argv[1], 'rb').read()\n"
                      "    at = 0\n"
                      "    while at < len(data):\n"
                      "        end = data.index(b'\\n', at)\n"
                      "        size = int(data[at:end])\n"
                      "        answer = convert(data[end + 1:end + 1 + size])\n"
                      "        sys.stdout.buffer.write(b'%d\\n' % len(answer) + answer)\n"
                      "        at = end + 1 + size\n"
                      "_answers()\n";

// Loops because write() may take only part of the bytes; an empty string succeeds without a call.
bool writeAll(int file, std::string const& bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(file, bytes.data() + written, bytes.size() - written);
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// Runs python3 with the program and the file; its standard output, or
// false when it could not run or failed.
bool run(std::string const& program, std::string const& path, std::string& output)
{
    // With -c, the argument after the program text becomes sys.argv[1], where the driver looks for
    // its file.
    Testing::Run const ran = Testing::runProgram({"python3", "-c", program, path});
    output = ran.output;
    // What the interpreter says on failure belongs in the test's log.
    std::cerr << ran.errors;
    return ran.status == 0;
}

} // namespace

std::vector<std::string> python(std::string const& script, std::vector<std::string> const& inputs)
{
    std::vector<std::string> answers(inputs.size());
    // mkstemp() overwrites the six X in place, so it needs the string's own writable buffer.
    std::string path = (std::filesystem::temp_directory_path() / "glimmerant-codec-XXXXXX").string();
    int file = mkstemp(path.data());
    if (file < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return answers;
    }
    bool written = true;
    for (std::string const& input : inputs) {
        written = written && writeAll(file, std::to_string(input.size()) + "\n") && writeAll(file, input);
    }
    close(file);
    std::string output;
    // The driver begins with a line end, so a script without a final one still joins correctly.
    // The file must exist until the interpreter has ended.
    bool ran = written && run(script + driver, path, output);
    unlink(path.c_str());
    if (!ran) {
        ADD_FAILURE() << "python3 failed running:\n" << script;
        return answers;
    }

    size_t at = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "python3 answered " << i << " of " << inputs.size() << " inputs";
            return answers;
        }
        size_t size = std::strtoul(output.c_str() + at, nullptr, 10);
        // `end` is a valid index, so the subtraction cannot wrap. For "3\nabc2\nhi" the second
        // record has end 6 and size 2, and 9 - 6 - 1 leaves exactly 2.
        if (size > output.size() - end - 1) {
            ADD_FAILURE() << "python3's answer " << i << " is cut short";
            return answers;
        }
        answers[i] = output.substr(end + 1, size);
        at = end + 1 + size;
    }
    if (at != output.size()) ADD_FAILURE() << "python3 answered more than was asked";
    return answers;
}

std::string python(std::string const& script, std::string const& input)
{
    // There is one answer slot per input even after a failure, so front() is valid and then gives
    // an empty string.
    return python(script, std::vector<std::string>{input}).front();
}

} // namespace FilterTest
