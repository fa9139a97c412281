#pragma once

#include <string>
#include <vector>

// dkimpy (Debian's python3-dkim), an independent DKIM signer and verifier,
// run by the system's own /usr/bin/python3 (a python3 elsewhere on the PATH
// may not see Debian's packages). Its key lookups never reach DNS: the
// prelude defines `records`, a dict from query names ("sel._domainkey.
// example.org.") to TXT texts, and `lookup`, the dnsfunc that answers from
// it; `fixture(name)` reads a file of tests/fixtures as bytes.

namespace DkimTest {

// Runs one interpreter for a table of inputs: `script` (after the prelude)
// defines `convert(data)` from the bytes of one input to bytes; the answers
// come back in order. Fails the calling test (and returns empty answers)
// when the interpreter or dkimpy cannot run.
std::vector<std::string> dkimpy(std::string const& script, std::vector<std::string> const& inputs);

// The key record text for a public key file of tests/fixtures:
// "v=DKIM1; k=rsa; p=" and the base64 body of the PEM file, plus `extra`.
std::string keyRecord(std::string const& publicKeyFile, std::string const& extra = "");

// The bytes of a file of tests/fixtures; fails the test when it is missing.
std::string fixture(std::string const& name);

// The base64 body of a PEM file of tests/fixtures, on one line.
std::string pemBody(std::string const& file);

} // namespace DkimTest
