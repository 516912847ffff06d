#!/usr/bin/env python3
"""Checks every document that quotes the programs' messages against
tests/messages.txt, the list that the end-to-end tests hold the programs
to: each quote found in a document must be one of its entries, and each
entry must be quoted in every document that its line names. Run from
anywhere: `python3 tests/check_messages.py [SOURCE_DIR]`; it prints what
disagrees and ends with 1, or ends with 0.

A quote may give only the beginning of a message: its first lines (it ends
with a line end), a label (it ends with ":", as "\\n\\tError:"), or what
comes before "..." (README.TXT's and README.txt's lines). The parts of a
message that vary ({ORIG}) match any word there (ORIG, O, ORIG.BIN), the
same word each time within one quote. What the prose of these and of docs/
quotes ("Cannot read file 1") must begin a message too."""
import os
import re
import sys

DOCUMENTS = {
    'README': 'README.md',
    'DOS': 'packaging/dos/README.TXT',
    'Windows': 'packaging/windows/README.txt',
}
MAN_PAGES = {'maker': 'man/brenvold.1', 'apply': 'man/brenvold-apply.1'}
# README.TXT, a DOS user's only manual, gives every line that either DOS
# program prints: every entry but these.
NOT_IN_README_TXT = {
    'maker.count': 'README.TXT says what the count line holds',
    'maker.open_new': 'given as "(or 2)" beside file 1',
    'maker.read_new': 'given as "(or 2)" beside file 1',
    'apply.help': 'BRAPPLY --help shows it',
    'apply.version': 'BRAPPLY --version shows it',
    'apply.new_fifo': 'DOS has no FIFO',
    'apply.new_socket': 'DOS has no socket',
    'apply.new_directory_denied': 'DOS tells no directory it may not write in',
    'maker.output_is_input': 'DOS says "may be" (maker.output_may_be_input)',
    'apply.output_is_original': 'DOS says "may be" (apply.output_may_be_original)',
    'apply.output_is_patch': 'DOS says "may be" (apply.output_may_be_patch)',
}
STATUSES = {'-', '0', '1', '2', '255'}


class Entry:
    def __init__(self, line_number, name, status, documents, text):
        self.line_number = line_number
        self.name = name
        self.status = status
        self.documents = documents
        self.text = text
        # Literal parts and the names of the varying ones, in turn.
        self.parts = [('literal', part) if i % 2 == 0 else ('varies', part)
                      for i, part in enumerate(re.split(r'\{([A-Z]+)\}', text))]
        self.parts = [part for part in self.parts if part != ('literal', '')]
        # A screen shows no blank at a line's end: for the quotes copied
        # from one.
        self.loose_parts = [(kind, re.sub(r' +\n', '\n', part) if kind == 'literal' else part)
                            for kind, part in self.parts]

    def document_files(self):
        program = self.name.split('.')[0]
        return {MAN_PAGES[program] if d == 'man' else DOCUMENTS[d] for d in self.documents}


def unescape(text):
    return re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t', 'r': '\r', '\\': '\\'}.get(m.group(1), m.group(0)),
                  text)


def read_table(path, problems):
    entries = []
    with open(path, encoding='ascii') as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip('\n')
            if not line.strip() or line.startswith('#'):
                continue
            fields = line.split(None, 3)
            where = f'{path}:{number}'
            if len(fields) != 4:
                problems.append(f'{where}: not name, status, documents and text')
                continue
            name, status, documents, text = fields
            documents = set() if documents == '-' else set(documents.split(','))
            if not re.fullmatch(r'(maker|apply)\.[a-z_]+', name):
                problems.append(f'{where}: {name}: not maker.NAME or apply.NAME')
            elif any(e.name == name for e in entries):
                problems.append(f'{where}: {name} is there twice')
            if status not in STATUSES:
                problems.append(f'{where}: {name}: status {status}, not one of {", ".join(sorted(STATUSES))}')
            unknown = documents - set(DOCUMENTS) - {'man'}
            if unknown:
                problems.append(f'{where}: {name}: no document {", ".join(sorted(unknown))}')
                documents -= unknown
            entries.append(Entry(number, name, status, documents, unescape(text)))
    return entries


def matches(parts, quote, start=False, i=0, j=0, bound=None):
    """Whether `quote` is the message of `parts` (with start: its beginning),
    whatever words fill its varying parts."""
    bound = bound or {}
    if j == len(quote):
        return start or i == len(parts)
    if i == len(parts):
        return False
    kind, part = parts[i]
    if kind == 'varies' and part in bound:
        kind, part = 'literal', bound[part]
    if kind == 'literal':
        rest = quote[j:]
        if rest.startswith(part):
            return matches(parts, quote, start, i + 1, j + len(part), bound)
        return start and part.startswith(rest)
    # A chance is written with a space ("98.8 %"); every other part is a word.
    for k in range(j + 1, len(quote) + 1):
        if part != 'C' and quote[k - 1].isspace():
            break
        if matches(parts, quote, start, i + 1, k, {**bound, part: quote[j:k]}):
            return True
    return False


class Quote:
    def __init__(self, where, text, start=False, loose=False, status=None):
        self.where = where      # FILE:LINE
        self.text = text        # the bytes it stands for
        self.start = start      # only the beginning of a message
        # A label ("\n\tError:") begins many messages and gives none.
        self.label = start and text.endswith(':')
        self.loose = loose      # copied from a screen: no blanks at line ends
        self.status = status    # the status the document gives with it, if any


def begins_only(text):
    return text.endswith('\n') or text.endswith(':')


# README.md: `\n...` and `\t...` in the text and its tables (a table row's
# last cell its status), and the lines of its examples that start with a tab.
def readme_quotes(path):
    quotes = []
    in_block = False
    with open(path, encoding='utf-8') as readme:
        for number, line in enumerate(readme, 1):
            line = line.rstrip('\n')
            where = f'{path}:{number}'
            if line.startswith('```'):
                in_block = not in_block
                continue
            if in_block:
                if line.startswith('\t'):
                    quotes.append(Quote(where, line + '\n'))
                continue
            status = None
            if line.startswith('|'):
                last = line.strip('|').split('|')[-1].strip()
                status = '-' if last == '—' else last
            for span in re.findall(r'`(\\[nt][^`]{3,})`', line):
                text = unescape(span)
                quotes.append(Quote(where, text, start=begins_only(text), status=status))
    return quotes


def roff_text(argument):
    if len(argument) >= 2 and argument[0] == '"' and argument[-1] == '"':
        argument = argument[1:-1]
    for roff, plain in (('\\-', '-'), ('\\(dq', '"'), ('\\(lq', '"'), ('\\(rq', '"'), ('\\e', '\\')):
        argument = argument.replace(roff, plain)
    return argument


# A manual page: in OUTPUT or MESSAGES, each .TP or .TQ item whose tag is a
# message (\en..., \et...), with the status its text gives ("Status 255.");
# after "Every failure prints", each tag is a failure's message; and the
# lines of the examples (.EX) that start with a tab.
def man_quotes(path):
    quotes = []
    with open(path, encoding='utf-8') as page:
        lines = [line.rstrip('\n') for line in page]
    section = None
    failures = False
    in_example = False
    group = []  # the quotes of the item being read, for its status
    for index, line in enumerate(lines):
        number = index + 1
        where = f'{path}:{number}'
        if line.startswith('.SH '):
            section = roff_text(line[4:])
            failures = False
            group = []
            continue
        if line == '.EX':
            in_example = True
            continue
        if line == '.EE':
            in_example = False
            continue
        if in_example:
            if line.startswith('\t'):
                text = roff_text(line)
                if text.startswith('\tError:'):
                    text = '\n' + text
                quotes.append(Quote(where, text + '\n', loose=True))
            continue
        if section not in ('OUTPUT', 'MESSAGES'):
            continue
        if line.startswith('Every failure prints'):
            failures = True
        previous = lines[index - 1] if index > 0 else ''
        if previous in ('.TP', '.TQ') and line.startswith('.B '):
            if previous == '.TP':
                group = []
            text = unescape(roff_text(line[3:].strip()))
            if failures:
                text = '\n\tError:' + text + '\n'
            elif not text.startswith(('\n', '\t')):
                continue
            quote = Quote(where, text, start=begins_only(text), status='255' if failures else None)
            quotes.append(quote)
            group.append(quote)
            continue
        status = re.search(r'\bStatus (\d+)\.', line)
        if status and not line.startswith('.'):
            for quote in group:
                quote.status = status.group(1)
        if line == '.PP':
            group = []
    return quotes


# README.TXT and README.txt: the blocks of messages as a screen shows them.
# A block starts with a line indented by 4 that starts with Usage: or
# Error:, or one indented by 8 (a message that starts with a tab); in it a
# line at that indent starts a message, one indented by 2 more goes on with
# it, a deeper one is a note beside it, as is what follows two spaces.
def text_file_quotes(path):
    quotes = []
    with open(path, encoding='ascii', newline='') as text_file:
        lines = [line.rstrip('\r\n') for line in text_file]
    base = None
    current = None

    def close():
        nonlocal current
        if current is None:
            return
        where, text = current
        start = text.endswith('...')
        if start:
            text = text[:-3]
        if text.startswith(('Usage:', 'Error:')):
            text = '\n\t' + text + '\n'
        else:
            text = '\t' + text + '\n'
        if start:
            text = text.rstrip('\n')
        quotes.append(Quote(where, text, start=start, loose=True))
        current = None

    for number, line in enumerate(lines, 1):
        indent = len(line) - len(line.lstrip(' '))
        body = re.split(r' {2,}', line.strip(' '))[0]
        if base is not None and (not line.strip() or indent < base):
            close()
            base = None
        if base is None:
            if (indent == 4 and body.startswith(('Usage:', 'Error:'))) or (indent == 8 and body[:1].isupper()):
                base = indent
            else:
                continue
        if indent == base:
            close()
            current = (f'{path}:{number}', body)
        elif indent == base + 2 and current is not None:
            current = (current[0], current[1] + ' ' + body)
    close()
    return quotes


# What the prose says a program prints, in quotes ("Cannot read file 1",
# \(lqFinished\(rq, "Standard output is ..."): the quotes that start as a
# message does (its first word), each the beginning of one.
PROSE = ['README.md', 'docs/design.md', 'docs/building.md', 'docs/web.md', MAN_PAGES['maker'], MAN_PAGES['apply'],
         DOCUMENTS['DOS'], DOCUMENTS['Windows']]


def visible(entry):
    """The texts that prose may quote of an entry: without its line ends
    and tabs in front, with and without "Error:"."""
    text = entry.loose_parts
    while text and text[0][0] == 'literal' and text[0][1][:1] in ('\n', '\t'):
        rest = text[0][1].lstrip('\n\t')
        text = ([('literal', rest)] if rest else []) + text[1:]
    texts = [text]
    if text and text[0][0] == 'literal' and text[0][1].startswith('Error:'):
        texts.append(([('literal', text[0][1][6:])] if text[0][1][6:] else []) + text[1:])
    return texts


def first_word(text):
    word = re.match(r'[A-Za-z]+', text)
    return word.group(0) if word else None


def prose_problems(entries):
    problems = []
    texts = [t for e in entries for t in visible(e)]
    words = {first_word(t[0][1]) for t in texts if t and t[0][0] == 'literal'} - {None}
    for path in PROSE:
        with open(path, encoding='utf-8') as document:
            for number, line in enumerate(document, 1):
                line = line.rstrip('\r\n')
                quoted = re.findall(r'\\\(lq(.*?)\\\(rq', line) if path.startswith('man/') else \
                    re.findall(r'"([^"]+)"', line)
                for quote in quoted:
                    quote = roff_text(quote) if path.startswith('man/') else quote
                    if first_word(quote) not in words or not quote.startswith(first_word(quote)):
                        continue
                    fragment = quote[:-3].rstrip(' ') if quote.endswith('...') else quote
                    if not any(matches(t, fragment, start=True) for t in texts):
                        problems.append(f'{path}:{number}: "{quote}" begins no message of tests/messages.txt')
    return problems


def check(source):
    os.chdir(source)
    problems = []
    entries = read_table('tests/messages.txt', problems)
    quotes = {DOCUMENTS['README']: readme_quotes(DOCUMENTS['README'])}
    for page in MAN_PAGES.values():
        quotes[page] = man_quotes(page)
    for name in ('DOS', 'Windows'):
        quotes[DOCUMENTS[name]] = text_file_quotes(DOCUMENTS[name])
    given = {entry.name: set() for entry in entries}
    for document, found in quotes.items():
        if not found:
            problems.append(f'{document}: no message found in it')
        for quote in found:
            candidates = [e for e in entries
                          if matches(e.loose_parts if quote.loose else e.parts, quote.text, quote.start)]
            shown = repr(quote.text)[1:-1] + (' (the beginning)' if quote.start and not quote.text.endswith('\n') else '')
            if not candidates:
                problems.append(f'{quote.where}: "{shown}" is no message of tests/messages.txt')
                continue
            listed = [e for e in candidates if document in e.document_files()]
            if not listed:
                problems.append(f'{quote.where}: "{shown}" is {" or ".join(e.name for e in candidates)}, '
                                f'which tests/messages.txt does not list for {document}')
                continue
            if quote.status is not None and not any(e.status == quote.status for e in listed):
                problems.append(f'{quote.where}: "{shown}" with status {quote.status}; tests/messages.txt gives '
                                f'{" or ".join(e.name + " " + e.status for e in listed)}')
            if not quote.label:
                for entry in listed:
                    given[entry.name].add(document)
    for entry in entries:
        if 'DOS' not in entry.documents and entry.name not in NOT_IN_README_TXT:
            problems.append(f'tests/messages.txt:{entry.line_number}: {entry.name} is printed on DOS too, but not '
                            f'listed for {DOCUMENTS["DOS"]}')
        for document in sorted(entry.document_files() - given[entry.name]):
            problems.append(f'tests/messages.txt:{entry.line_number}: {entry.name} is not given in {document}: '
                            f'"{repr(entry.text)[1:-1]}"')
    problems += prose_problems(entries)
    for problem in problems:
        print(problem)
    if not problems:
        print(f'{len(entries)} messages, {sum(len(q) for q in quotes.values())} quotes in {len(quotes)} documents: '
              'all agree')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(check(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')))
