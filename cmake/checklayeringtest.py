#!/usr/bin/env python3
"""The layering check against a small tree of three libraries: a check that
quietly found nothing would let every stray include through."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklayering import check  # noqa: E402

# base <- middle <- top; the tests of top link top only.
RULES = 'base:\nmiddle: base\ntop: middle\n'
LINKS = 'library base: \nlibrary middle: base\nlibrary top: middle\ntest top: top\n'
FILES = {
    'src/base/CMakeLists.txt': '',
    'src/base/base.h': '#pragma once\n',
    'src/middle/CMakeLists.txt': '',
    'src/middle/middle.h': '#include "base/base.h"\n#include "middle/own.h"\n#include <vector>\n',
    'src/top/CMakeLists.txt': '',
    'src/top/top.cpp': '#include "middle/middle.h"\n#include "generated/parser.h"\n',
    'tests/top/toptest.cpp': '#include "base/base.h"\n#include "support/helper.h"\n',
}


class Layering(unittest.TestCase):
    def run_check(self, rules=RULES, links=LINKS, files=None):
        tree = dict(FILES)
        tree.update(files or {})
        with tempfile.TemporaryDirectory() as top:
            for path, text in tree.items():
                os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
                with open(os.path.join(top, path), 'w') as file:
                    file.write(text)
            with open(os.path.join(top, 'layering.txt'), 'w') as file:
                file.write(rules)
            with open(os.path.join(top, 'links.txt'), 'w') as file:
                file.write(links)
            return check(os.path.join(top, 'layering.txt'), os.path.join(top, 'links.txt'), top)

    def test_a_tree_that_keeps_to_the_file_passes(self):
        # Own headers, angle includes, folders that are no library and
        # libraries the tests reach through others are all fine.
        problems, summary = self.run_check()
        self.assertEqual(problems, [])
        self.assertEqual(summary, '3 libraries, 2 links, 4 includes agree with layering.txt')

    def test_each_fault_is_named(self):
        cases = [
            ('include of a library linked only through another',
             {'files': {'src/top/stray.cpp': 'int a;\n  #  include "base/base.h"\n'}},
             ['src/top/stray.cpp:2: includes "base/base.h", but top does not link base']),
            ('test include of a library its program does not reach',
             {'files': {'tests/top/more.cpp': '#include "extra/x.h"\n', 'src/extra/CMakeLists.txt': ''},
              'rules': RULES + 'extra:\n', 'links': LINKS + 'library extra: \n'},
             ['tests/top/more.cpp:1: includes "extra/x.h", but the tests of top do not link extra']),
            ('library without a line',
             {'rules': 'base:\nmiddle: base\n'},
             ['top is missing from layering.txt: add the line "top: middle" if that is the place you mean it to have']),
            ('line without a library',
             {'rules': RULES + 'gone:\n'},
             ['layering.txt names gone, which is not a library of the build']),
            ('folder that is not built',
             {'files': {'src/new/CMakeLists.txt': ''}},
             ['src/new has a CMakeLists.txt but is not built: add it to GLIMMERANT_LIBRARIES in the top CMakeLists.txt']),
            ('link the file does not allow',
             {'links': LINKS.replace('library top: middle', 'library top: middle base')},
             ['top links base, which layering.txt does not allow ("top: middle")']),
            ('link the file names but the build lacks',
             {'rules': RULES.replace('top: middle', 'top: middle base')},
             ['layering.txt says top links base, but it does not: drop base from its line or link it']),
            ('cycle',
             {'rules': 'base: top\nmiddle: base\ntop: middle\n'},
             ['layering.txt has a cycle: base -> top -> middle -> base',
              'layering.txt says base links top, but it does not: drop top from its line or link it']),
            ('library above what it links',
             {'rules': 'middle: base\nbase:\ntop: middle\n'},
             ['layering.txt: middle links base, which comes later: move middle below it']),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                problems, summary = self.run_check(**change)
                # The fault is reported, and nothing else.
                self.assertEqual(problems, expected)
                self.assertTrue(summary.endswith('layering.txt records which library may link which'), summary)


if __name__ == '__main__':
    unittest.main()
