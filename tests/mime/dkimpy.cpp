/*
 * Runs a Python conversion over a batch of inputs in one interpreter process, and builds test data
 * from fixture files. The program text is the prelude, the caller's script and the driver, in that
 * order, because the driver calls `convert` as soon as it is reached. Inputs travel through a
 * temporary file and answers through standard output. Failures are recorded against the running
 * test, and the caller still gets a value back.
 */
#include "dkimpy.h"

#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace DkimTest {

namespace {

// The prelude: dkimpy, the fixtures, the scripted key lookup.
std::string prelude()
{
    // The path is pasted into a single-quoted Python literal, so it must hold no quote or
    // backslash. A name without a record makes `lookup` return None.
    return std::string("import dkim, sys\n"
                       "FIXTURES = '") +
           GLIMMERANT_FIXTURES +
           "'\n"
           "def fixture(name):\n"
           "    return open(FIXTURES + '/' + name, 'rb').read()\n"
           "records = {}\n"
           "def lookup(name, timeout=5):\n"
           "    if isinstance(name, bytes): name = name.decode()\n"
           "    text = records.get(name)\n"
           "    return text.encode() if isinstance(text, str) else text\n";
}

// Reads the inputs, each a decimal length, a line end and the bytes, from
// the file named by sys.argv[1], and answers each in the same form.
char const driver[] = "\n"
                      "def _answers():\n"
                      "    data = open(sys.argv[1], 'rb').read()\n"
                      "    at = 0\n"
                      "    while at < len(data):\n"
                      "        end = data.index(b'\\n', at)\n"
                      "        size = int(data[at:end])\n"
                      "        answer = convert(data[end + 1:end + 1 + size])\n"
                      "        sys.stdout.buffer.write(b'%d\\n' % len(answer) + answer)\n"
                      "        at = end + 1 + size\n"
                      "_answers()\n";

// The system's own interpreter: one elsewhere on the PATH may not see
// Debian's packages.
bool run(std::string const& program, std::string const& path, std::string& output)
{
    // With `-c`, Python sets sys.argv[0] to "-c", so the path arrives as sys.argv[1], where the
    // driver reads it.
    Testing::Run const ran = Testing::runProgram({"/usr/bin/python3", "-c", program, path});
    output = ran.output;
    // What the interpreter says on failure belongs in the test's log.
    std::cerr << ran.errors;
    return ran.status == 0;
}

} // namespace

std::vector<std::string> dkimpy(std::string const& script, std::vector<std::string> const& inputs)
{
    // Sized up front, so each return gives one answer per input, empty where none was read.
    std::vector<std::string> answers(inputs.size());
    std::string path = (std::filesystem::temp_directory_path() / "glimmerant-dkimpy-XXXXXX").string();
    // mkstemp replaces the X's in place, so `path` names the real file afterwards.
    int file = mkstemp(path.data());
    if (file < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return answers;
    }
    std::string data;
    // Counted lengths let an input hold any bytes, line ends included: "ab" and "" become
    // "2\nab0\n".
    for (std::string const& input : inputs) data += std::to_string(input.size()) + "\n" + input;
    bool const written = write(file, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(file);
    std::string output;
    // A short write skips the interpreter, but the file is still removed below.
    bool const ran = written && run(prelude() + script + driver, path, output);
    unlink(path.c_str());
    if (!ran) {
        ADD_FAILURE() << "/usr/bin/python3 with dkimpy failed (python3-dkim, scripts/setup)";
        return answers;
    }
    size_t at = 0;
    for (std::string& answer : answers) {
        // For "3\nabc0\n" the first pass finds end 1, takes 3 bytes from 2 and moves to 5; the
        // second finds end 6 and an empty answer.
        size_t const end = output.find('\n', at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "dkimpy answered too little";
            break;
        }
        size_t const size = std::stoul(output.substr(at, end - at));
        answer = output.substr(end + 1, size);
        at = end + 1 + size;
    }
    return answers;
}

std::string fixture(std::string const& name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/" + name, std::ios::binary);
    if (!file) ADD_FAILURE() << "missing fixture " << name;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string pemBody(std::string const& name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/" + name);
    std::string line;
    std::string body;
    while (std::getline(file, line)) {
        // Only a line that starts with the dashes is dropped, which removes the BEGIN and END
        // lines.
        if (line.rfind("-----", 0) != 0) body += line;
    }
    return body;
}

std::string keyRecord(std::string const& publicKeyFile, std::string const& extra)
{
    // `extra` must bring its own separator: "t=y; " gives "v=DKIM1; k=rsa; t=y; p=" and the key.
    return "v=DKIM1; k=rsa; " + extra + "p=" + pemBody(publicKeyFile);
}

} // namespace DkimTest
