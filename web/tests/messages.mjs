// The programs' messages as tests/messages.txt lists them, for the page's
// tests as tests/messages.h gives them to the end-to-end tests:
// message(name, fill) is the text a program prints, each {PART} of it
// filled in from `fill`. A name not listed, a part left unfilled or a fill
// the message has no part for throws: the list and the tests disagree.
import fs from 'node:fs';
import path from 'node:path';

const table = fs.readFileSync(path.resolve(import.meta.dirname, '../../tests/messages.txt'), 'ascii').split('\n');
const escapes = { n: '\n', t: '\t', r: '\r', '\\': '\\' };

export function message(name, fill = {}) {
    const line = table.find((entry) => entry.split(/\s+/)[0] === name);
    if (line === undefined) throw new Error(`tests/messages.txt has no ${name}`);
    // Name, status and documents, then the text.
    const text = line.replace(/^(\S+\s+){3}/, '').replace(/\\(.)/g, (_, c) => escapes[c]);
    const used = new Set();
    const filled = text.replace(/\{([A-Z]+)\}/g, (_, part) => {
        if (!(part in fill)) throw new Error(`${name}: the test gives no {${part}}`);
        used.add(part);
        return fill[part];
    });
    for (const part of Object.keys(fill)) if (!used.has(part)) throw new Error(`${name} has no {${part}}`);
    return filled;
}
