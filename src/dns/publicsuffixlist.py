#!/usr/bin/env python3
"""Turns the Public Suffix List into a C++ source for the host-name code.

Usage: publicsuffixlist.py <public_suffix_list.dat> <output.cpp>

Only the rules are kept (comments and empty lines are dropped; a line ends
at its first white space, as the list's format says). Every rule is written
followed by a NUL byte into one character array,
Quillmere::Dns::src_public_suffix_list_dat, whose size is
src_public_suffix_list_dat_size. Bytes outside printable ASCII are written
as three-digit octal escapes, so the source stays plain ASCII.
"""

import sys


def escape(data: bytes) -> str:
    out = []
    for byte in data:
        if byte in (0x22, 0x5C) or byte < 0x20 or byte > 0x7E:
            out.append("\\%03o" % byte)
        else:
            out.append(chr(byte))
    return "".join(out)


def main() -> int:
    source, target = sys.argv[1], sys.argv[2]
    rules = []
    with open(source, "rb") as handle:
        for raw in handle:
            line = raw.split()[0] if raw.split() else b""
            if not line or line.startswith(b"//"):
                continue
            rules.append(line)
    block = b"".join(rule + b"\0" for rule in rules)

    lines = [
        "// Generated at build time from the Public Suffix List; do not edit.",
        "#include <cstddef>",
        "",
        "namespace Quillmere::Dns {",
        "",
        "extern char const src_public_suffix_list_dat[];",
        "extern std::size_t const src_public_suffix_list_dat_size;",
        "",
        "char const src_public_suffix_list_dat[] =",
    ]
    chunk = 96
    for start in range(0, len(block), chunk):
        lines.append('    "%s"' % escape(block[start:start + chunk]))
    if not block:
        lines.append('    ""')
    lines[-1] += ";"
    lines += [
        "",
        "std::size_t const src_public_suffix_list_dat_size = %d;" % len(block),
        "",
        "} // namespace Quillmere::Dns",
        "",
    ]
    with open(target, "w", encoding="ascii") as handle:
        handle.write("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
