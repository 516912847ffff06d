#!/usr/bin/env python3
"""Checks the packages that the documents tell a reader to install against
.ci/packages, the list that CI installs each step's packages from: each
`apt-get install ...` in README.md, docs/building.md and docs/web.md must
be one of its lines word for word, and each of its steps must be installed
by a stage of .ci/run (install_steps STEP...), which installs nothing by
name. Run from anywhere: `python3 tests/check_packages.py [SOURCE_DIR]`;
it prints what disagrees and ends with 1, or ends with 0."""
import os
import re
import sys

LIST = '.ci/packages'
DOCUMENTS = ['README.md', 'docs/building.md', 'docs/web.md']
CI = '.ci/run'


def read_steps(problems):
    lines = {}
    with open(LIST, encoding='ascii') as listed:
        for number, line in enumerate(listed, 1):
            words = line.split('#')[0].split()
            if not words:
                continue
            if words[0] in lines:
                problems.append(f'{LIST}:{number}: {words[0]} is there twice')
            lines[words[0]] = (number, words[1:])
    steps = {}

    def expand(step, seen):
        if step in steps:
            return steps[step]
        number, words = lines[step]
        packages = []
        for word in words:
            if not word.startswith('@'):
                packages.append(word)
            elif word[1:] not in lines or word[1:] in seen:
                problems.append(f'{LIST}:{number}: {word}: no such step, or a loop')
            else:
                packages += expand(word[1:], seen | {word[1:]})
        steps[step] = list(dict.fromkeys(packages))
        return steps[step]

    for step in lines:
        expand(step, {step})
    return steps


# An `apt-get install` in a code block or an indented line runs to the
# line's end (or a shell operator); one in `...` in the text to the closing
# backtick, across a line end.
def installs(path):
    found = []
    with open(path, encoding='utf-8') as document:
        lines = document.read().split('\n')
    in_block = False
    text = []  # (line number, line) of the text outside code blocks
    for number, line in enumerate(lines, 1):
        if line.startswith('```'):
            in_block = not in_block
            continue
        if in_block or line.startswith('    '):
            for match in re.finditer(r'apt-get install((?: +[^\s;&|`#)]+)*)', line):
                found.append((number, match.group(1).split()))
        else:
            text.append((number, line))
    joined = ''
    starts = []  # where each line of the text begins in `joined`
    for number, line in text:
        starts.append((len(joined), number))
        joined += line + '\n'
    for match in re.finditer(r'`apt-get install([^`]*)`', joined):
        number = max(n for start, n in starts if start <= match.start())
        found.append((number, match.group(1).split()))
    return found


def check(source):
    os.chdir(source)
    problems = []
    steps = read_steps(problems)
    lists = {tuple(packages): step for step, packages in steps.items()}
    given = 0
    for path in DOCUMENTS:
        for number, packages in installs(path):
            given += 1
            if tuple(packages) not in lists:
                problems.append(f'{path}:{number}: "apt-get install {" ".join(packages)}" is no line of {LIST}')
    with open(CI, encoding='utf-8') as ci:
        script = ci.read()
    installed = set()
    for match in re.finditer(r'^\s*(?:.*\|\| )?install_steps ([^\n;|&]+)', script, re.M):
        for step in match.group(1).split():
            if step not in steps:
                problems.append(f'{CI}: install_steps {step}: no such step in {LIST}')
            installed.add(step)
    for match in re.finditer(r'^\s*(?:.*\|\| )?install_missing (\S+)', script, re.M):
        if match.group(1) != '$list':
            problems.append(f'{CI}: install_missing {match.group(1)}: packages named outside {LIST}')
    for step in sorted(set(steps) - installed):
        problems.append(f'{LIST}: {step} is installed by no stage of {CI}')
    for problem in problems:
        print(problem)
    if not problems:
        print(f'{len(steps)} steps, {given} lists in {len(DOCUMENTS)} documents: all agree')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(check(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')))
