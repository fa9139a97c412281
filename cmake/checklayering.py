#!/usr/bin/env python3
"""Checks the libraries against the dependency graph in cmake/layering.txt.

The build writes the graph it actually has (which library links which, and
which libraries each test folder links) at configure time; this script
compares it with the recorded graph and with the includes in the sources:

- every library of the build has a line in the file, and every line names a
  library of the build;
- the recorded graph has no cycle, and each library comes after the
  libraries it links;
- each library links exactly the libraries its line names (the file is
  today's architecture, not a wish list);
- a file in src/<a>/ includes "<b>/..." only when a links b directly: a
  library that uses another says so in its own CMakeLists.txt instead of
  relying on what a third library happens to link;
- a file in tests/<a>/ includes "<b>/..." only when its test program links
  b, directly or through the libraries it links.

Exit status 0 when everything agrees, 1 with one line per problem otherwise.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp', '.inc', '.l', '.y')


def read_rules(path, problems):
    """The recorded graph: {library: [allowed links in file order]}."""
    rules = {}
    with open(path, encoding='utf-8') as file:
        for number, line in enumerate(file, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            name, colon, links = line.partition(':')
            name = name.strip()
            where = f'{path}:{number}'
            if not colon or not re.fullmatch(r'[a-z0-9_]+', name):
                problems.append(f'{where}: expected "library: linked libraries ...", got "{line}"')
                continue
            if name in rules:
                problems.append(f'{where}: {name} has a second line')
                continue
            rules[name] = links.split()
    for name, links in rules.items():
        for link in links:
            if link not in rules:
                problems.append(f'{path}: {name} may link {link}, which has no line of its own')
    return rules


def read_links(path):
    """The build's graph: libraries and test folders with what they link."""
    libraries, tests = {}, {}
    with open(path, encoding='utf-8') as file:
        for line in file:
            kind, _, rest = line.partition(' ')
            name, _, links = rest.partition(':')
            if kind == 'library':
                libraries[name.strip()] = links.split()
            elif kind == 'test':
                tests[name.strip()] = links.split()
    return libraries, tests


def find_cycle(graph):
    """One cycle of the graph as a list of names, or None."""
    state = {}

    def visit(node, path):
        state[node] = 'open'
        path.append(node)
        for link in graph.get(node, []):
            if state.get(link) == 'open':
                return path[path.index(link):] + [link]
            if link not in state:
                cycle = visit(link, path)
                if cycle:
                    return cycle
        path.pop()
        state[node] = 'done'
        return None

    for node in graph:
        if node not in state:
            cycle = visit(node, [])
            if cycle:
                return cycle
    return None


def closure(graph, start):
    """The libraries reachable from `start` (a list), `start` included."""
    seen, todo = set(), list(start)
    while todo:
        node = todo.pop()
        if node in seen:
            continue
        seen.add(node)
        todo.extend(graph.get(node, []))
    return seen


def includes(folder, libraries):
    """(file, line number, included library) for every include of a library
    header below `folder`."""
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            with open(path, encoding='utf-8', errors='replace') as file:
                for number, line in enumerate(file, 1):
                    match = INCLUDE.match(line)
                    if not match or '/' not in match.group(1):
                        continue
                    library = match.group(1).split('/', 1)[0]
                    if library in libraries:
                        yield path, number, library, match.group(1)


def check(rules_path, links_path, top):
    """The problems found (texts), and the counts for the closing line."""
    problems = []
    rules_name = os.path.relpath(rules_path, top)
    if rules_name.startswith('..'):
        rules_name = rules_path
    rules = read_rules(rules_path, problems)
    built, tests = read_links(links_path)

    source = os.path.join(top, 'src')
    folders = sorted(name for name in os.listdir(source) if os.path.isfile(os.path.join(source, name, 'CMakeLists.txt')))
    for name in folders:
        if name not in built:
            problems.append(f'src/{name} has a CMakeLists.txt but is not built: add it to GLIMMERANT_LIBRARIES '
                            f'in the top CMakeLists.txt')
    for name, links in sorted(built.items()):
        if name not in rules:
            problems.append(f'{name} is missing from {rules_name}: add the line "{name}: {" ".join(links)}" '
                            f'if that is the place you mean it to have')
    for name in sorted(rules):
        if name not in built:
            problems.append(f'{rules_name} names {name}, which is not a library of the build')

    cycle = find_cycle(rules)
    if cycle:
        problems.append(f'{rules_name} has a cycle: {" -> ".join(cycle)}')
    else:
        # Read top down, the file builds the system from the bottom up.
        position = {name: index for index, name in enumerate(rules)}
        for name, links in rules.items():
            for link in links:
                if link in position and position[link] > position[name]:
                    problems.append(f'{rules_name}: {name} links {link}, which comes later: move {name} below it')

    for name, links in sorted(built.items()):
        if name not in rules:
            continue
        allowed = set(rules[name])
        for link in links:
            if link not in allowed:
                problems.append(f'{name} links {link}, which {rules_name} does not allow '
                                f'("{name}: {" ".join(rules[name])}")')
        for link in rules[name]:
            if link not in links:
                problems.append(f'{rules_name} says {name} links {link}, but it does not: '
                                f'drop {link} from its line or link it')

    libraries = set(built) | set(rules)
    checked = 0
    for name in sorted(built):
        direct = set(built[name])
        for path, number, library, header in includes(os.path.join(source, name), libraries):
            checked += 1
            if library != name and library not in direct:
                problems.append(f'{os.path.relpath(path, top)}:{number}: includes "{header}", '
                                f'but {name} does not link {library}')
    for folder, links in sorted(tests.items()):
        reachable = closure(built, links)
        for path, number, library, header in includes(os.path.join(top, 'tests', folder), libraries):
            checked += 1
            if library not in reachable:
                problems.append(f'{os.path.relpath(path, top)}:{number}: includes "{header}", '
                                f'but the tests of {folder} do not link {library}')

    if problems:
        summary = f'{len(problems)} problem(s); {rules_name} records which library may link which'
    else:
        edges = sum(len(links) for links in rules.values())
        summary = f'{len(rules)} libraries, {edges} links, {checked} includes agree with {rules_name}'
    return problems, summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--rules', required=True, help='the recorded graph (cmake/layering.txt)')
    parser.add_argument('--links', required=True, help='the graph the build wrote at configure time')
    parser.add_argument('--source', required=True, help='the top folder of the sources')
    arguments = parser.parse_args()
    problems, summary = check(arguments.rules, arguments.links, arguments.source)
    for problem in problems:
        print(f'layering: {problem}')
    print(f'layering: {summary}')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
