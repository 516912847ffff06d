// The page's four tasks, through the page as a user works it, each compared
// with what the command line says and writes on the same files.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    brenvold, brenvoldApply, checksums, choose, download, hashesShown, hashLine, launch, namesInFolder, native, openPage,
    patchBytes, randomFile, requestsAfterLoad, run, saveNew, until, screenshot, scratch, serve, showTask, testFolder,
    watchHeld, write,
} from './harness.mjs';
import { message } from './messages.mjs';

const examples = path.resolve(import.meta.dirname, '../../examples');
const ORIG = [0x41, 0x42, 0x43, 0x44];
const NEW = [0x41, 0x58, 0x43, 0x59];

let browser, page, dir;
before(async () => {
    browser = await launch();
    page = await openPage(browser);
    dir = scratch();
    write(dir, 'ORIG.BIN', ORIG);
    write(dir, 'NEW.BIN', NEW);
    native(brenvold, ['ORIG.BIN', 'NEW.BIN'], dir);
});
after(async () => {
    await browser.close();
    assert.deepEqual(page.brenvold.errors, []);
});

// The two ways the page gives the new file of an apply: saved into a
// folder where the browser lets the page write one, and downloaded where
// not. The way offered to the next apply, by its folder picker or none.
const WAYS = [['saved in a folder', true], ['downloaded', false]];
async function offerWay(page, save) {
    await testFolder(page);
    await page.evaluate((save) => {
        window.showDirectoryPicker = save ? async () => window.testFolder : undefined;
    }, save);
}

// A file in a folder of its own, so that names may repeat.
function file(name, bytes) {
    const folder = fs.mkdtempSync(path.join(dir, 'f'));
    return write(folder, name, bytes);
}

describe('make', () => {
    test('the example pair: the count and messages, and PATCH.CFG byte for byte', async () => {
        const chosen = { 'make-original': path.join(examples, 'ORIG.BIN'), 'make-new': path.join(examples, 'NEW.BIN') };
        await choose(page, chosen);
        const output = await run(page, 'make');
        const cli = native(brenvold, ['ORIG.BIN', 'NEW.BIN'], dir);
        assert.equal(output, cli.output);
        const patch = await download(page, 'make');
        assert.equal(patch.name, 'PATCH.CFG');
        assert.deepEqual(patch.bytes, fs.readFileSync(path.join(dir, 'PATCH.CFG')));
        assert.equal(await page.textContent('#make-summary'),
                     'PATCH.CFG is ready: 27 bytes, for 2 differing bytes (the number above, in hexadecimal).');
        await hashesShown(page, chosen);
        await screenshot(page, 'make');
    });

    // The page meets the maker's refusals of sizes; an empty pair is no
    // failure, but a patch of no entries. A pair of one size is one file of
    // random bytes under two names: the maker judges the sizes before it
    // reads a byte, and over 2 GiB one file takes half the disk.
    for (const [what, sizes, status] of [
        ['files of different sizes', [3, 2], 255],
        ['files larger than 2 GiB', [2 ** 31 + 1, 2 ** 31 + 1], 255],
        ['an empty pair', [0, 0], 0],
    ]) {
        test(`${what}: the maker's messages, and a download only of a whole patch`, async () => {
            const folder = fs.mkdtempSync(path.join(dir, 'f'));
            const [a, b] = [randomFile(path.join(folder, 'A.BIN'), sizes[0]), path.join(folder, 'B.BIN')];
            if (sizes[1] === sizes[0]) fs.linkSync(a, b);
            else randomFile(b, sizes[1]);
            await showTask(page, 'make');
            await choose(page, { 'make-original': a, 'make-new': b });
            const output = await run(page, 'make');
            const cli = native(brenvold, ['A.BIN', 'B.BIN'], folder);
            assert.equal(cli.status, status);
            assert.equal(output, cli.output);
            const patch = await download(page, 'make');
            if (status === 0) assert.deepEqual(patch.bytes, fs.readFileSync(path.join(folder, 'PATCH.CFG')));
            else assert.equal(patch, null);
            // Over 2 GiB: what each task does with it said, and its checksums,
            // with the new file unchosen first: its hash, side by side with
            // the one awaited, would take half of the hashing worker.
            if (sizes[0] > 2 ** 31) {
                await choose(page, { 'make-new': [] });
                await hashesShown(page, { 'make-original': a }, 120000);
            }
            // Unchosen, so that their hashes are dropped, and gone from the disk.
            await choose(page, { 'make-original': [], 'make-new': [] });
            fs.rmSync(folder, { recursive: true });
        });
    }
});

describe('apply', () => {
    test('the example: NEW byte for byte under the name given, with the same message', async () => {
        await showTask(page, 'apply');
        // Chosen after files of 2 GiB were chosen and dropped: their hashes
        // hold up none of these.
        const chosen = { 'apply-original': path.join(examples, 'ORIG.BIN'), 'apply-patch': path.join(dir, 'PATCH.CFG') };
        await choose(page, chosen);
        await hashesShown(page, chosen);
        assert.equal(await page.inputValue('#apply-name'), 'ORIG (patched).BIN');
        await page.fill('#apply-name', 'OUT.BIN');
        const output = await run(page, 'apply');
        const cli = native(brenvoldApply, ['ORIG.BIN', 'OUT.BIN'], dir);
        assert.equal(cli.status, 0);
        assert.equal(output, cli.output);
        await screenshot(page, 'apply');
        await page.fill('#apply-name', 'GAME.BIN');  // renamed after the run, before the download
        const patched = await download(page, 'apply');
        assert.equal(patched.name, 'GAME.BIN');
        assert.deepEqual(patched.bytes, fs.readFileSync(path.join(dir, 'OUT.BIN')));
    });

    // Saved, the new file is the original's bytes with the changed pages
    // put in; downloaded, it takes the gaps between the changed pages as
    // copies where they are short (a page here) or near (two, five, three
    // and three pages) while the near ones so copied stay within the budget
    // given (eight pages: the first two), and as slices of the original
    // where not (the other near ones, and one of sixteen pages); and the
    // pages themselves as copies, with the pages around.
    for (const [way, save] of WAYS)
    test(`random bytes changed in pages side by side, up to sixteen apart, and in the last, short one: NEW ${way} ` +
         'byte for byte', async () => {
        await offerWay(page, save);
        const folder = fs.mkdtempSync(path.join(dir, 'r'));
        const bytes = randomBytes(40 * 4096 + 100), changed = Buffer.from(bytes);
        const offsets = [4096, 5000, 8191, 17000, 5 * 4096 + 5, 7 * 4096 + 10, 13 * 4096 + 7, 17 * 4096 + 4095,
                         21 * 4096, 38 * 4096 + 1, 40 * 4096 + 99];
        for (const offset of offsets) changed[offset] ^= 0x80;
        write(folder, 'RAND.BIN', bytes);
        write(folder, 'RAND-NEW.BIN', changed);
        assert.equal(native(brenvold, ['RAND.BIN', 'RAND-NEW.BIN'], folder).status, 0);
        await showTask(page, 'apply');
        await choose(page, { 'apply-original': path.join(folder, 'RAND.BIN'), 'apply-patch': path.join(folder, 'PATCH.CFG') });
        await page.fill('#apply-name', 'OUT.BIN');
        await page.evaluate(() => { controller.seam = { nearBudget: 8 * 4096 }; });
        const finished = message('apply.finished', { NEW: 'OUT.BIN', N: String(offsets.length), ORIG: 'RAND.BIN' });
        try {
            assert.ok((await run(page, 'apply')).includes(finished));
        } finally {
            await page.evaluate(() => { controller.seam = null; });
        }
        assert.equal(await page.isVisible('#apply-save'), save);
        const timing = JSON.parse(await page.getAttribute('#apply-result', 'data-timing'));
        assert.equal(timing.slices, save ? 0 : 3);
        assert.deepEqual((await download(page, 'apply')).bytes, changed);
        await offerWay(page, true);
    });

    test('a misfit seen only blocks after the start: nothing to download', async () => {
        // The first entry fits, one 1 MiB on already holds its new byte: the
        // applier has written blocks by the time it sees that.
        const bytes = randomBytes(3 << 19), far = 1 << 20;
        const long = file('LONG.BIN', bytes);
        const patch = file('LONG.CFG', patchBytes('LONG.BIN', 2, [[5, bytes[5] ^ 1], [far, bytes[far]]]));
        await choose(page, { 'apply-original': long, 'apply-patch': patch });
        await page.fill('#apply-name', 'OUT.BIN');
        const output = await run(page, 'apply');
        const cli = native(brenvoldApply, ['LONG.BIN', 'OUT.BIN', patch], path.dirname(long));
        assert.equal(cli.status, 255);
        assert.equal(output, cli.output.replaceAll(patch, 'LONG.CFG'));
        assert.equal(await download(page, 'apply'), null);
    });

    test('a file that does not fit: the message, and nothing to download', async () => {
        const misfit = file('ORIG.BIN', [0x41, 0x58, 0x43, 0x44]);
        await choose(page, { 'apply-original': misfit, 'apply-patch': path.join(dir, 'PATCH.CFG') });
        await page.fill('#apply-name', 'OUT.BIN');
        const output = await run(page, 'apply');
        const cli = native(brenvoldApply, [misfit, 'OUT2.BIN', 'PATCH.CFG'], dir);
        assert.equal(cli.status, 255);
        assert.equal(output, cli.output.replace(misfit, 'ORIG.BIN').replace('OUT2.BIN', 'OUT.BIN'));
        assert.equal(await download(page, 'apply'), null);
    });
});

describe('check', () => {
    for (const [verdict, bytes, status, heading] of [
        ['fits', ORIG, 0, 'Fits'],
        ['already applied', NEW, 1, 'Already applied'],
        ['neither', [0x41, 0x58, 0x43, 0x44], 255, 'Neither: the patch cannot be applied to this file'],
    ]) {
        test(`${verdict}: the verdict and the applier's words`, async () => {
            await showTask(page, 'check');
            const original = file('ORIG.BIN', bytes);
            await choose(page, { 'check-original': original, 'check-patch': path.join(dir, 'PATCH.CFG') });
            const output = await run(page, 'check');
            const patch = path.join(dir, 'PATCH.CFG');
            const cli = native(brenvoldApply, ['--check', 'ORIG.BIN', patch], path.dirname(original));
            assert.equal(cli.status, status);
            assert.equal(output, cli.output.replaceAll(patch, 'PATCH.CFG'));
            assert.equal(await page.textContent('#check-verdict'), heading);
            if (status === 0) await screenshot(page, 'check');
        });
    }

    test('the name witness: a patch made from another name', async () => {
        const other = file('OTHER.BIN', ORIG);
        await choose(page, { 'check-original': other, 'check-patch': path.join(dir, 'PATCH.CFG') });
        const output = await run(page, 'check');
        const cli = native(brenvoldApply, ['--check', 'OTHER.BIN', path.join(dir, 'PATCH.CFG')], path.dirname(other));
        assert.equal(output, cli.output.replaceAll(path.join(dir, 'PATCH.CFG'), 'PATCH.CFG'));
        const note = message('apply.other_name', { PATCH: 'PATCH.CFG', NAME: 'ORIG.BIN', ORIG: 'OTHER.BIN' });
        assert.ok(output.includes(note));
    });
});

// Malformed patches for the example's ORIG.BIN, each refused by every task
// with the command line's words, and nothing offered for download.
const malformed = [
    ['shorter than a header', Buffer.from('ORIG.BIN\0\0')],
    ['cut inside an entry', patchBytes('ORIG.BIN', 2, [[1, 0x58], [3, 0x59]]).subarray(0, 24)],
    ['a count that is not the number of entries', patchBytes('ORIG.BIN', 3, [[1, 0x58], [3, 0x59]])],
    ['a bad run_length', patchBytes('ORIG.BIN', 2, [[1, 0x58], [3, 0x59, 2]])],
    ['entries out of order', patchBytes('ORIG.BIN', 2, [[3, 0x59], [1, 0x58]])],
    ['an entry repeated', patchBytes('ORIG.BIN', 2, [[1, 0x58], [1, 0x58]])],
    ['a negative offset', patchBytes('ORIG.BIN', 1, [[0x80000001, 0x58]])],
    ['an offset past the end', patchBytes('ORIG.BIN', 2, [[1, 0x58], [4, 0x59]])],
];

describe('malformed patches', () => {
    for (const [what, bytes] of malformed) {
        test(`${what}: refused as the command line refuses it`, async () => {
            const patch = file('BAD.CFG', bytes);
            const patchName = path.relative(dir, patch);
            const asPage = (text) => text.replaceAll(patchName, 'BAD.CFG');

            await showTask(page, 'check');
            await choose(page, { 'check-original': path.join(dir, 'ORIG.BIN'), 'check-patch': patch });
            const check = native(brenvoldApply, ['--check', 'ORIG.BIN', patchName], dir);
            assert.equal(check.status, 255);
            assert.equal(await run(page, 'check'), asPage(check.output));

            await showTask(page, 'apply');
            await choose(page, { 'apply-original': path.join(dir, 'ORIG.BIN'), 'apply-patch': patch });
            await page.fill('#apply-name', 'OUT.BIN');
            const apply = native(brenvoldApply, ['ORIG.BIN', 'BAD-OUT.BIN', patchName], dir);
            assert.equal(apply.status, 255);
            assert.equal(await run(page, 'apply'), asPage(apply.output).replaceAll('BAD-OUT.BIN', 'OUT.BIN'));
            assert.equal(await download(page, 'apply'), null);

            await showTask(page, 'list');
            await choose(page, { 'list-patch': patch });
            const list = native(brenvoldApply, ['--list', patchName], dir);
            assert.equal(await run(page, 'list'), asPage(list.output).split('\n').slice(0, list.status === 0 ? 3 : undefined).join('\n'));
            assert.equal(await page.isHidden('#list-paging'), list.status !== 0);
        });
    }
});

describe('list', () => {
    test('with the original: the header as the applier lists it, and each entry with its context', async () => {
        await showTask(page, 'list');
        await choose(page, { 'list-patch': path.join(dir, 'PATCH.CFG'), 'list-original': path.join(dir, 'ORIG.BIN') });
        const output = await run(page, 'list');
        const cli = native(brenvoldApply, ['--list', 'PATCH.CFG'], dir);
        assert.equal(output, cli.output.split('\n').slice(0, 3).join('\n'));
        await until(page, () => document.getElementById('list-entries').textContent !== '');
        assert.equal(await page.textContent('#list-entries'),
                     '00000001 42 58  41 [42] 43 44\n00000003 44 59  41 42 43 [44]\n');
        await screenshot(page, 'list');
    });

    test('a patch of many entries, a page at a time', async () => {
        const size = 250_000, original = randomBytes(size), modified = Buffer.from(original);
        for (let i = 0; i < size; i += 2) modified[i] ^= 1 + (i % 200);
        const a = write(dir, 'MANY.BIN', original), b = write(dir, 'MANY2.BIN', modified);
        native(brenvold, ['MANY.BIN', 'MANY2.BIN'], dir);
        const entries = native(brenvoldApply, ['--list', 'PATCH.CFG'], dir).output.split('\n').slice(3);
        await choose(page, { 'list-patch': path.join(dir, 'PATCH.CFG'), 'list-original': a });
        await run(page, 'list');
        const onPage = async () => (await page.textContent('#list-entries')).split('\n').slice(0, -1)
            .map((line) => line.split(' ')[0] + ' ' + line.split(' ')[2]);
        await until(page, () => document.getElementById('list-entries').textContent !== '');
        assert.deepEqual(await onPage(), entries.slice(0, 100));
        await page.click('#list-next');
        await page.waitForSelector('#list-where:has-text("Entries 101 to 200 of 125,000")');
        assert.deepEqual(await onPage(), entries.slice(100, 200));
        await page.click('#list-next-below');
        await page.waitForSelector('#list-where:has-text("Entries 201 to 300 of 125,000")');
        await page.click('#list-previous-below');
        await page.waitForSelector('#list-where:has-text("Entries 101 to 200 of 125,000")');
        await page.fill('#list-goto', '124999');
        await page.click('#list-go');
        await page.waitForSelector('#list-where:has-text("Entries 124,999 to 125,000 of 125,000")');
        assert.deepEqual(await onPage(), entries.slice(124998, 125000));
        assert.equal(await page.isDisabled('#list-next'), true);
        assert.equal(await page.isDisabled('#list-next-below'), true);
        native(brenvold, ['ORIG.BIN', 'NEW.BIN'], dir);
    });
});

test('a hostile file name is shown as text, never as markup', async () => {
    const name = '<img src=x onerror=alert(1)>';
    const original = file(name, ORIG), modified = file('NEW.BIN', NEW);
    await showTask(page, 'make');
    await choose(page, { 'make-original': original, 'make-new': modified });
    await run(page, 'make');
    const patch = await download(page, 'make');
    assert.equal(patch.bytes.subarray(0, 13).toString('latin1'), name.slice(0, 13));
    const patchFile = write(path.dirname(original), 'PATCH.CFG', patch.bytes);

    await showTask(page, 'list');
    await choose(page, { 'list-patch': patchFile });
    assert.match(await run(page, 'list'), /^file_name: "<img src=x on"$/m);
    await showTask(page, 'check');
    await choose(page, { 'check-original': original, 'check-patch': patchFile });
    const output = await run(page, 'check');
    assert.equal(output, native(brenvoldApply, ['--check', name, 'PATCH.CFG'], path.dirname(original)).output);
    assert.ok(output.includes(name));
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(page.brenvold.dialogs, 0);
});

test('Cancel ends a long task, and nothing is offered', async () => {
    await startLongMake();
    await page.keyboard.press('Enter');  // the focus is on Cancel
    await page.waitForSelector('#progress', { state: 'hidden' });
    assert.equal(await page.textContent('#make-output'), 'Cancelled; nothing was written.');
    // The hashing worker and a fresh engine: the cancelled one has ended,
    // once the browser has got to it.
    for (const end = Date.now() + 30000; page.workers().length > 2 && Date.now() < end;)
        await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(page.workers().length, 2);
    assert.equal(await download(page, 'make'), null);
    // The next task runs on a fresh worker.
    await choose(page, { 'make-original': path.join(dir, 'ORIG.BIN'), 'make-new': path.join(dir, 'NEW.BIN') });
    assert.match(await run(page, 'make'), /Finished/);
});

test('no request after load: the four tasks from a served page, and a connection refused', async () => {
    const server = await serve();
    try {
        const served = await openPage(browser, server.url);
        await choose(served, { 'make-original': path.join(dir, 'ORIG.BIN'), 'make-new': path.join(dir, 'NEW.BIN') });
        await run(served, 'make');
        assert.ok(await download(served, 'make'));
        await showTask(served, 'check');
        await choose(served, { 'check-original': path.join(dir, 'ORIG.BIN'), 'check-patch': path.join(dir, 'PATCH.CFG') });
        await run(served, 'check');
        await showTask(served, 'list');
        await choose(served, { 'list-patch': path.join(dir, 'PATCH.CFG') });
        await run(served, 'list');
        await showTask(served, 'apply');
        await choose(served, { 'apply-original': path.join(dir, 'ORIG.BIN'), 'apply-patch': path.join(dir, 'PATCH.CFG') });
        await run(served, 'apply');
        assert.ok(await download(served, 'apply'));
        const asked = server.log();
        const refused = await served.evaluate((url) => fetch(url + 'leak').then(() => 'sent', () => 'refused'), server.url);
        assert.equal(refused, 'refused');
        assert.deepEqual(requestsAfterLoad(served), []);
        assert.equal(server.log(), asked);
        assert.doesNotMatch(asked, /leak/);
        await served.close();
    } finally {
        server.stop();
    }
});

// A long make: a 1 GiB pair, of which the tests need only the start. A
// make reads the whole of both, differing or not: one file of random bytes
// under two names, made once.
async function startLongMake() {
    const big = path.join(dir, 'BIG.BIN'), big2 = path.join(dir, 'BIG2.BIN');
    if (!fs.existsSync(big2)) {
        randomFile(big, 1 << 30);
        fs.linkSync(big, big2);
    }
    await showTask(page, 'make');
    await choose(page, { 'make-original': big, 'make-new': big2 });
    await page.click('#make-run');
    await page.waitForSelector('#progress:not([hidden])');
}

describe('one task at a time', () => {
    test('while one runs, every control of the tasks is disabled, and a task asked for is refused', async () => {
        // A listing first, so that its pager is there to be pressed.
        await showTask(page, 'list');
        await choose(page, { 'list-patch': path.join(dir, 'PATCH.CFG') });
        await run(page, 'list');
        await startLongMake();
        assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('main button, main input')]
            .filter((c) => !c.disabled).map((c) => c.id)), []);
        await until(page, () => /^\d+ %/.test(document.getElementById('progress-text').textContent));
        const refused = await page.evaluate(() => controller.start({ type: Message.LIST_PAGE }, 'x')
            .then(() => 'ran', (e) => e.message));
        assert.equal(refused, 'Another task is running; wait for it, or cancel it.');
        await page.click('#progress-cancel');
        assert.equal(await page.textContent('#make-output'), 'Cancelled; nothing was written.');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'make-result');
        assert.equal(await page.isDisabled('#make-run'), false);
        // The pager is as it was: one page, nothing before or after.
        assert.equal(await page.isDisabled('#list-next'), true);
        assert.equal(await page.isDisabled('#list-go'), false);
    });

    test('a worker that dies ends its task with a message, and the next task runs', async () => {
        await startLongMake();
        await page.evaluate(() => controller.worker.onerror(new ErrorEvent('error', { message: 'out of memory' })));
        assert.equal(await page.textContent('#make-output'),
                     'The engine stopped (out of memory); nothing was written. Try again.');
        assert.equal(await page.isHidden('#progress'), true);
        await choose(page, { 'make-original': path.join(dir, 'ORIG.BIN'), 'make-new': path.join(dir, 'NEW.BIN') });
        assert.match(await run(page, 'make'), /Finished/);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'make-result');
    });

    test('a hashing worker that dies ends its hashes with a message, and the next file is hashed', async () => {
        await showTask(page, 'make');
        // Its worker gone without a word: the hash chosen waits until the
        // worker's death is told.
        await page.evaluate(() => hasher.worker.terminate());
        await choose(page, { 'make-original': path.join(dir, 'NEW.BIN') });
        assert.match(await page.textContent('#make-original-hash'), /checksums: waiting$/);
        await page.evaluate(() => hasher.worker.onerror(new ErrorEvent('error', { message: 'out of memory' })));
        assert.match(await page.textContent('#make-original-hash'),
                     /checksums: the hashing stopped \(out of memory\); choose the file again$/);
        await choose(page, { 'make-original': path.join(dir, 'ORIG.BIN') });
        await until(page, () => /SHA-256: [0-9a-f]{64}$/.test(document.getElementById('make-original-hash').textContent));
    });

    // Page and worker share one definition of the messages' types: one
    // misspelt throws where it is written, or ends its task where it is
    // received, and the controller is idle again.
    test('a message type misspelt is refused on either side, and the next task runs', async () => {
        assert.deepEqual(await page.evaluate(() => {
            let read;
            try { read = Message.LIST_PAEG; } catch (e) { read = e.message; }
            return controller.start({ type: 'list_page' }, 'x').then(() => [read, 'ran'], (e) => [read, e.message]);
        }), ['No message type LIST_PAEG', 'A message of type list_page not handled here']);
        await showTask(page, 'make');
        await choose(page, { 'make-original': path.join(dir, 'ORIG.BIN'), 'make-new': path.join(dir, 'NEW.BIN') });
        assert.match(await run(page, 'make'), /Finished/);
    });
});

describe('names', () => {
    // Names the programs would take for options, or for their own files:
    // the page passes each so that it is a file's, and shows it bare.
    for (const [what, original, patchName, newName] of [
        ['names that begin with "-"', '-f', '--check', '--list'],
        ['a patch named PATCH.CFG, and a new file named as the original', 'GAME.BIN', 'PATCH.CFG', 'GAME.BIN'],
        ['an original named PATCH.CFG', 'PATCH.CFG', 'P.CFG', 'PATCH.CFG'],
    ]) {
        test(`${what}: made, checked and applied as the command line does with ./ names`, async () => {
            const folder = fs.mkdtempSync(path.join(dir, 'n'));
            const a = write(folder, original, ORIG), b = write(folder, 'NEW.BIN', NEW);
            await showTask(page, 'make');
            await choose(page, { 'make-original': a, 'make-new': b });
            assert.equal(await run(page, 'make'), native(brenvold, ['ORIG.BIN', 'NEW.BIN'], dir).output);
            const made = await download(page, 'make');
            const expected = patchBytes(original, 2, [[1, 0x58], [3, 0x59]]);
            assert.deepEqual(made.bytes, expected);
            const patch = write(fs.mkdtempSync(path.join(dir, 'p')), patchName, made.bytes);
            const bare = (text) => text.replaceAll('./', '').replaceAll(patch, patchName);

            await showTask(page, 'check');
            await choose(page, { 'check-original': a, 'check-patch': patch });
            const check = native(brenvoldApply, ['--check', './' + original, patch], folder);
            assert.equal(await run(page, 'check'), bare(check.output));

            await showTask(page, 'apply');
            await choose(page, { 'apply-original': a, 'apply-patch': patch });
            await page.fill('#apply-name', newName);
            const out = fs.mkdtempSync(path.join(dir, 'o'));
            const apply = native(brenvoldApply, [a, path.join(out, newName), patch], folder);
            assert.equal(apply.status, 0);
            assert.equal(await run(page, 'apply'), bare(apply.output.replaceAll(folder + '/', '').replaceAll(out + '/', '')));
            const patched = await download(page, 'apply');
            assert.equal(patched.name, newName);
            assert.deepEqual(patched.bytes, Buffer.from(NEW));
        });
    }

    // The save's folders refuse a "\\" too, on every system: such a name is
    // refused as it is typed, and by the apply, not once the file is made.
    test('a typed name is a file\'s name alone: a path is refused as it is typed, and before anything runs',
         async () => {
        await showTask(page, 'apply');
        await choose(page, { 'apply-original': path.join(dir, 'ORIG.BIN'), 'apply-patch': path.join(dir, 'PATCH.CFG') });
        const fault = 'The new file\'s name is a file\'s name alone, without "/" or "\\", and not "." or "..".';
        for (const name of ['/dev/brenvold-temp', 'a/b', '..', 'a\\b.bin']) {
            await page.fill('#apply-name', name);
            assert.equal(await page.textContent('#apply-name-fault'), fault);
            assert.equal(await page.isVisible('#apply-name-fault'), true);
            await page.press('#apply-name', 'Enter');
            assert.equal(await page.textContent('#apply-output'), fault);
            assert.equal(await download(page, 'apply'), null);
        }
        await page.fill('#apply-name', 'a b.bin');
        assert.equal(await page.isHidden('#apply-name-fault'), true);
    });
});

describe('files that change', () => {
    // The apply reads the original by File.slice, the make by its stream.
    for (const [task, other] of [['make', 'new'], ['apply', 'patch']])
    test(`a file changed after it was chosen: to be chosen again, its hash gone, nothing offered (${task})`,
         async () => {
        const original = file('ORIG.BIN', ORIG);
        await showTask(page, task);
        await choose(page, { [task + '-original']: original,
                             [task + '-' + other]: path.join(dir, task === 'apply' ? 'PATCH.CFG' : 'NEW.BIN') });
        await hashesShown(page, { [task + '-original']: original });
        fs.writeFileSync(original, Buffer.from([0x41, 0x42, 0x43, 0x45]));
        fs.utimesSync(original, new Date(), new Date(Date.now() + 5000));
        if (task === 'apply') await page.fill('#apply-name', 'OUT.BIN');
        await run(page, task);
        assert.equal(await page.textContent('#' + task + '-summary'),
                     'Original file ORIG.BIN changed since it was chosen: choose it again.');
        // The summary alone: not the program's "Cannot read", which says less.
        assert.deepEqual(await page.$$eval('#' + task + '-result > *', (shown) => shown.filter((e) => !e.hidden)
            .map((e) => e.id || e.tagName)), [task + '-summary', 'P']);
        assert.equal(await page.textContent('#' + task + '-original-hash'), '');
        assert.equal(await page.evaluate((id) => document.getElementById(id).files.length, task + '-original'), 0);
        assert.equal(await download(page, task), null);
    });

    for (const [way, save] of WAYS)
    test(`the original changed after the new file was made: the new file, ${way}, says so, and is withdrawn`,
         async () => {
        await offerWay(page, save);
        const original = file('ORIG.BIN', ORIG);
        await choose(page, { 'apply-original': original, 'apply-patch': path.join(dir, 'PATCH.CFG') });
        await page.fill('#apply-name', 'OUT.BIN');
        assert.match(await run(page, 'apply'), /Finished/);
        fs.utimesSync(original, new Date(), new Date(Date.now() + 5000));
        const control = save ? '#apply-save' : '#apply-download';
        if (save) assert.deepEqual(await saveNew(page), { said: 'The original file changed since the new file was ' +
            'made from it: nothing was saved. Choose the original again and apply again.' });
        else await page.click(control);
        await page.waitForSelector(control, { state: 'hidden' });
        assert.match(await page.textContent('#apply-summary'), /^The original file changed since the new file was made/);
        await offerWay(page, true);
    });

    test('a result is withdrawn when a file of its task is chosen anew', async () => {
        await showTask(page, 'make');
        await choose(page, { 'make-original': path.join(dir, 'ORIG.BIN'), 'make-new': path.join(dir, 'NEW.BIN') });
        await run(page, 'make');
        assert.equal(await page.isVisible('#make-download'), true);
        await choose(page, { 'make-new': path.join(dir, 'ORIG.BIN') });
        assert.equal(await page.isHidden('#make-result'), true);
        assert.equal(await page.isHidden('#make-download'), true);
    });
});

// The new file is saved into a folder under its name, and never over a
// file: not one there before, nor one that comes while it is written.
describe('saving the new file', () => {
    async function applied(name) {
        await showTask(page, 'apply');
        await choose(page, { 'apply-original': path.join(dir, 'ORIG.BIN'), 'apply-patch': path.join(dir, 'PATCH.CFG') });
        await page.fill('#apply-name', name);
        assert.match(await run(page, 'apply'), /Finished/);
        assert.equal(await page.textContent('#apply-save'), `Save ${name} (4 bytes) in a folder…`);
    }
    // A file in the test's folder, made by "another program".
    const put = (name, bytes) => page.evaluate(async ([name, bytes]) => {
        const writable = await (await window.testFolder.getFileHandle(name, { create: true })).createWritable();
        await writable.write(new Uint8Array(bytes));
        await writable.close();
    }, [name, bytes]);
    const bytesOf = (name) => page.evaluate(async (name) =>
        Array.from(new Uint8Array(await (await (await window.testFolder.getFileHandle(name)).getFile()).arrayBuffer())),
    name);

    // A save whose writes wait until the test lets them go.
    async function startHeldSave() {
        await page.evaluate(() => { window.testFolder.hold = new Promise((go) => { window.letWritesGo = go; }); });
        await page.click('#apply-save');
        await until(page, () => controller.running !== null);
    }
    const letWritesGo = () => page.evaluate(() => {
        window.testFolder.hold = null;
        window.letWritesGo();
    });

    test('a file of that name in the folder is not replaced, and another name saves', async () => {
        await applied('ORIG.BIN');
        await put('ORIG.BIN', ORIG);
        assert.deepEqual(await saveNew(page), { said: 'A file named ORIG.BIN is in that folder already, and is not ' +
            'replaced: nothing was saved. Give the new file another name, or choose another folder.' });
        assert.deepEqual(await bytesOf('ORIG.BIN'), ORIG);
        await page.fill('#apply-name', 'OUT.BIN');
        const saved = await saveNew(page);
        assert.equal(saved.said, 'Saved OUT.BIN (4 bytes) in the folder chosen.');
        assert.deepEqual([saved.name, [...saved.bytes]], ['OUT.BIN', NEW]);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'apply-result');
        await page.evaluate(() => window.testFolder.removeEntry('ORIG.BIN'));
    });

    test('a file that comes at the name while the new file is written is not replaced', async () => {
        await applied('OUT.BIN');
        await startHeldSave();
        await page.evaluate((bytes) => window.testFolder.files.set('OUT.BIN', [new Uint8Array(bytes)]), ORIG);
        await letWritesGo();
        await until(page, () => /^A file/.test(document.getElementById('apply-summary').textContent));
        assert.equal(await page.textContent('#apply-summary'), 'A file named OUT.BIN appeared in that folder while ' +
            'the new file was being written, and is not replaced: nothing was saved.');
        assert.deepEqual(await bytesOf('OUT.BIN'), ORIG);
        await page.evaluate(() => window.testFolder.removeEntry('OUT.BIN'));
    });

    test('a write that fails says so, and leaves nothing in the folder', async () => {
        await applied('OUT.BIN');
        await page.evaluate(() => { window.testFolder.failWrites = 'QuotaExceededError'; });
        assert.deepEqual(await saveNew(page), { said: 'OUT.BIN could not be saved (the disk is full): nothing was saved.' });
        await page.evaluate(() => { window.testFolder.failWrites = null; });
        assert.deepEqual(await namesInFolder(page), []);
        assert.equal((await saveNew(page)).said, 'Saved OUT.BIN (4 bytes) in the folder chosen.');
    });

    // The stream a save reads is held by nothing else that the collector
    // sees while a read of it is pending: were it not held, a collection
    // then would take it, and the save would never end. In a browser of
    // its own, whose only workers are its page's.
    test('collections in the workers while the new file is saved do not stop the save', async () => {
        const bytes = randomBytes(32 << 20), far = 20 << 20;
        const original = file('GC.BIN', bytes);
        const patch = file('GC.CFG', patchBytes('GC.BIN', 2, [[5, bytes[5] ^ 1], [far, bytes[far] ^ 1]]));
        bytes[5] ^= 1;
        bytes[far] ^= 1;
        const other = await launch();
        try {
            const page = await openPage(other);
            await offerWay(page, true);
            await showTask(page, 'apply');
            await choose(page, { 'apply-original': original, 'apply-patch': patch });
            await page.fill('#apply-name', 'GC-OUT.BIN');
            assert.match(await run(page, 'apply'), /Finished/);
            const held = await watchHeld(await page.context().newCDPSession(page));
            let saving = true;
            const save = saveNew(page, true, 60000).finally(() => { saving = false; });
            save.catch(() => {});  // told below
            while (saving) await held();
            const saved = await save;
            assert.equal(saved.said, 'Saved GC-OUT.BIN (33,554,432 bytes) in the folder chosen.');
            assert.equal(saved.sha256, createHash('sha256').update(bytes).digest('hex'));
        } finally {
            await other.close();
        }
    });

    test('Cancel while the new file is written leaves nothing in the folder', async () => {
        await applied('OUT.BIN');
        await startHeldSave();
        await page.evaluate(() => controller.cancel());
        await until(page, () => /^Cancelled/.test(document.getElementById('apply-summary').textContent));
        assert.equal(await page.textContent('#apply-summary'),
                     'Cancelled; nothing was written. Apply again to save the new file.');
        assert.deepEqual(await namesInFolder(page), []);
        assert.equal(await page.isHidden('#apply-save'), true);
        await letWritesGo();
    });
});

// Every drop is the page's: taken, or refused with a message, and never
// passed to the browser, which would open the file in the tab and unload
// the page. What the page does with each drop, from where it lands.
describe('drops', () => {
    // Drops `names` (files of ORIG's bytes) on the element `selector`: whether
    // the page kept the browser from the dragover and from the drop.
    const drop = (selector, names) => page.evaluate(([selector, names, bytes]) => {
        const transfer = new DataTransfer();
        for (const name of names) transfer.items.add(new File([new Uint8Array(bytes)], name));
        const target = document.querySelector(selector);
        const over = new DragEvent('dragover', { dataTransfer: transfer, cancelable: true, bubbles: true });
        const dropped = new DragEvent('drop', { dataTransfer: transfer, cancelable: true, bubbles: true });
        return [!target.dispatchEvent(over), !target.dispatchEvent(dropped)];
    }, [selector, names, ORIG]);
    const chosenNames = (ids) => page.evaluate((ids) => ids.map((id) => {
        const file = document.getElementById(id).files[0];
        return file ? file.name : null;
    }), ids);

    test('a file dropped on its box is chosen there, and hashed', async () => {
        await showTask(page, 'make');
        await choose(page, { 'make-original': [], 'make-new': path.join(dir, 'NEW.BIN') });
        assert.deepEqual(await drop('#make-original', ['ORIG.BIN']), [true, true]);
        await hashesShown(page, { 'make-original': path.join(dir, 'ORIG.BIN') });
        assert.equal(await run(page, 'make'), native(brenvold, ['ORIG.BIN', 'NEW.BIN'], dir).output);
    });

    for (const [what, selector, names, chosen, note] of [
        ['one file outside the boxes goes into the first empty box', 'header', ['A.BIN'], ['A.BIN', null], ''],
        ['two files on the page fill the two boxes in order', '#make-title', ['A.BIN', 'B.BIN'], ['A.BIN', 'B.BIN'], ''],
        ['two files on a box fill the two boxes in order', '#make-new', ['A.BIN', 'B.BIN'], ['A.BIN', 'B.BIN'], ''],
        ['three files for two boxes are refused', 'main', ['A.BIN', 'B.BIN', 'C.BIN'], [null, null],
         '3 files were dropped, and this task has 2 empty file boxes: nothing was taken. Drop them on their boxes ' +
         'one at a time.'],
        ['a drop of no file is refused', 'nav', [], [null, null], 'Only files can be dropped here.'],
    ]) {
        test(`${what}, and the browser never gets the drop`, async () => {
            await showTask(page, 'make');
            await choose(page, { 'make-original': [], 'make-new': [] });
            assert.deepEqual(await drop(selector, names), [true, true]);
            assert.deepEqual(await chosenNames(['make-original', 'make-new']), chosen);
            assert.equal(await page.textContent('#drop-note'), note);
            assert.equal(await page.isVisible('#drop-note'), note !== '');
        });
    }

    test('a drop on full boxes, or while a task runs, is refused with a message', async () => {
        await showTask(page, 'make');
        await choose(page, { 'make-original': path.join(dir, 'ORIG.BIN'), 'make-new': path.join(dir, 'NEW.BIN') });
        assert.deepEqual(await drop('body', ['A.BIN']), [true, true]);
        assert.equal(await page.textContent('#drop-note'),
                     'Every file box of this task holds a file already: drop the file on the box it is for.');
        await startLongMake();
        // On a box disabled by the task.
        assert.deepEqual(await drop('#make-original', ['A.BIN']), [true, true]);
        assert.equal(await page.textContent('#drop-note'), 'A task is running: drop the file again once it has ended.');
        assert.deepEqual(await chosenNames(['make-original']), ['BIG.BIN']);
        await page.click('#progress-cancel');
        await choose(page, { 'make-original': [], 'make-new': [] });
    });
});

test('Go to entry takes whole numbers in range only, and Enter', async () => {
    await showTask(page, 'list');
    await choose(page, { 'list-patch': path.join(dir, 'PATCH.CFG'), 'list-original': [] });
    await run(page, 'list');
    await page.waitForSelector('#list-where:has-text("Entries 1 to 2 of 2")');
    for (const value of ['1.5', '0', '-5', '3']) {
        await page.fill('#list-goto', value);
        await page.press('#list-goto', 'Enter');
        await until(page, () => !document.getElementById('list-go').disabled);
        assert.equal(await page.textContent('#list-where'), 'Go to entry takes a whole number from 1 to 2.');
        assert.match(await page.textContent('#list-entries'), /^00000001 58\n/);
    }
    await page.fill('#list-goto', '2');
    await page.press('#list-goto', 'Enter');
    await page.waitForSelector('#list-where:has-text("Entries 2 to 2 of 2")');
    assert.equal(await page.textContent('#list-heading'), 'offset   new');
});

// The checksums that ROM and firmware databases publish, from one read of
// each file, against coreutils' and zlib's on random bytes: an empty file,
// one byte, and sizes across the stream's chunks.
test('the four checksums of random files are those of md5sum, sha1sum, sha256sum and CRC32', async () => {
    await showTask(page, 'make');
    const folder = fs.mkdtempSync(path.join(dir, 'h'));
    for (const size of [0, 1, 65537, (5 << 20) + 3]) {
        const file = write(folder, `R${size}.BIN`, randomBytes(size));
        await choose(page, { 'make-original': file });
        await hashesShown(page, { 'make-original': file });
        const tool = (name) => native(name, [file], folder).output.split(' ')[0];
        const sums = await checksums(file);
        assert.deepEqual([tool('md5sum'), tool('sha1sum'), tool('sha256sum')], [sums.md5, sums.sha1, sums.sha256]);
        // Each value is a whole to select and copy.
        assert.deepEqual(await page.$$eval('#make-original-hash code', (codes) => codes.map((c) => c.textContent)),
                         [sums.crc32, sums.md5, sums.sha1, sums.sha256]);
    }
    await choose(page, { 'make-original': [] });
});

test('the make says its count in decimal beside the program\'s hexadecimal', async () => {
    const folder = fs.mkdtempSync(path.join(dir, 'c'));
    const bytes = randomBytes(4096), changed = Buffer.from(bytes);
    for (let i = 0; i < 300; i++) changed[i * 13] ^= 0x40;
    const a = write(folder, 'A.BIN', bytes), b = write(folder, 'B.BIN', changed);
    await showTask(page, 'make');
    await choose(page, { 'make-original': a, 'make-new': b });
    const output = await run(page, 'make');
    assert.equal(output, native(brenvold, ['A.BIN', 'B.BIN'], folder).output);
    assert.match(output, /^12c\n/);
    assert.equal(await page.textContent('#make-summary'),
                 'PATCH.CFG is ready: 1,815 bytes, for 300 differing bytes (the number above, in hexadecimal).');
});

test('the time left is rounded up, never "about 0 s" while time is left', async () => {
    for (const [share, spent, shown] of [[0.93, 20000, '93 %, about 2 s left'], [0.999, 20000, '99 %, about 1 s left'],
                                         [0.5, 90000, '50 %, about 2 min left'], [0.5, 500, '50 %']]) {
        assert.equal(await page.evaluate(([share, spent]) => {
            progress.update(share, 1, Date.now() - spent);
            return document.getElementById('progress-text').textContent;
        }, [share, spent]), shown);
    }
});

// A read of a file's stream that never answers ends what waits for it
// with a message: the save of a new file, and a file's hashes.
describe('reads that stall', () => {
    after(() => page.evaluate(() => { controller.seam = null; }));

    test('a save whose read of the original stalls fails with a message, and leaves nothing', async () => {
        await offerWay(page, true);
        await showTask(page, 'apply');
        await choose(page, { 'apply-original': path.join(dir, 'ORIG.BIN'), 'apply-patch': path.join(dir, 'PATCH.CFG') });
        await page.fill('#apply-name', 'OUT.BIN');
        assert.match(await run(page, 'apply'), /Finished/);
        await page.evaluate(() => { controller.seam = { stallReads: true, readStall: 1000 }; });
        assert.deepEqual(await saveNew(page), {
            said: 'The original file gave no bytes for 1 s: the save stopped, and nothing was saved. Try again.' });
        assert.deepEqual(await namesInFolder(page), []);
        await page.evaluate(() => { controller.seam = null; });
        assert.equal((await saveNew(page)).said, 'Saved OUT.BIN (4 bytes) in the folder chosen.');
    });

    test('a hash whose read stalls says so', async () => {
        await page.evaluate(() => { controller.seam = { stallReads: true, readStall: 1000 }; });
        await showTask(page, 'make');
        await choose(page, { 'make-original': path.join(dir, 'ORIG.BIN') });
        await until(page, () => /cannot read/.test(document.getElementById('make-original-hash').textContent));
        assert.equal(await page.textContent('#make-original-hash'),
                     '4 bytes, checksums: cannot read the file (it gave no bytes for 1 s)');
        await choose(page, { 'make-original': [] });
    });

    test('a make whose read of a file stalls ends with a message, and offers nothing', async () => {
        await showTask(page, 'make');
        await choose(page, { 'make-original': path.join(dir, 'ORIG.BIN'), 'make-new': path.join(dir, 'NEW.BIN') });
        await page.evaluate(() => { controller.seam = { stallReads: true, readStall: 1000 }; });
        assert.equal(await run(page, 'make'), 'The original file gave no bytes for 1 s: the make stopped. Try again.');
        assert.equal(await download(page, 'make'), null);
        await page.evaluate(() => { controller.seam = null; });
        assert.match(await run(page, 'make'), /Finished/);
        await choose(page, { 'make-original': [], 'make-new': [] });
    });
});

test('once the new file is saved, the worker lets go of what it kept for it', async () => {
    await offerWay(page, true);
    await showTask(page, 'apply');
    await choose(page, { 'apply-original': path.join(dir, 'ORIG.BIN'), 'apply-patch': path.join(dir, 'PATCH.CFG') });
    await page.fill('#apply-name', 'OUT.BIN');
    assert.match(await run(page, 'apply'), /Finished/);
    await page.evaluate(() => {
        window.posted = [];
        const post = controller.worker.postMessage.bind(controller.worker);
        controller.worker.postMessage = (message, transfer) => {
            window.posted.push(message.type);
            post(message, transfer);
        };
    });
    assert.equal((await saveNew(page)).said, 'Saved OUT.BIN (4 bytes) in the folder chosen.');
    assert.equal(await page.evaluate(() => window.posted.at(-1)), 'drop-kept');
    assert.equal(await page.isHidden('#apply-save'), true);
});

describe('accessibility', () => {
    // The pager's buttons are disabled while the entries load: the focus
    // comes back to the one pressed, or at an end to its counterpart.
    test('the pager keeps the focus on the button pressed', async () => {
        const size = 40_000, original = randomBytes(size), modified = Buffer.from(original);
        for (let i = 0; i < size; i += 97) modified[i] ^= 0x11;
        const folder = fs.mkdtempSync(path.join(dir, 'p'));
        write(folder, 'A.BIN', original);
        write(folder, 'B.BIN', modified);
        native(brenvold, ['A.BIN', 'B.BIN'], folder);
        await showTask(page, 'list');
        await choose(page, { 'list-patch': path.join(folder, 'PATCH.CFG'), 'list-original': [] });
        await run(page, 'list');
        await page.waitForSelector('#list-where:has-text("Entries 1 to 100 of 413")');
        const pressed = async (id, where) => {
            await page.focus('#' + id);
            await page.keyboard.press('Enter');
            await page.waitForSelector(`#list-where:has-text("${where}")`);
            await until(page, () => controller.running === null);
            return page.evaluate(() => document.activeElement.id);
        };
        assert.equal(await pressed('list-next', 'Entries 101 to 200'), 'list-next');
        assert.equal(await pressed('list-next-below', 'Entries 201 to 300'), 'list-next-below');
        await page.fill('#list-goto', '350');
        assert.equal(await pressed('list-go', 'Entries 350 to 413'), 'list-go');
        await page.fill('#list-goto', '300');
        await pressed('list-go', 'Entries 300 to 399');
        assert.equal(await pressed('list-next', 'Entries 400 to 413'), 'list-previous');
    });

    // Live regions tell a task's start and end, and a file's checksums
    // once ready: not each tick of a progress or of a hash.
    test('screen readers are told starts and ends, not each tick', async () => {
        await page.evaluate(() => {
            window.told = [];
            const live = [...document.querySelectorAll('[role=status], [role=alert], [aria-live], output')]
                .filter((element) => element.getAttribute('aria-live') !== 'off');
            window.toldObserver = new MutationObserver((records) => {
                for (const element of new Set(records.map((r) => live.find((l) => l.contains(r.target))))) {
                    if (element.textContent !== '') window.told.push(element.id + ': ' + element.textContent);
                }
            });
            for (const element of live) window.toldObserver.observe(element, { childList: true, subtree: true, characterData: true });
        });
        await startLongMake();
        // Ticks of the progress, two of them at least, before it is cancelled.
        let shown = '';
        for (let tick = 0; tick < 3; tick++) {
            await until(page, (before) => {
                const text = document.getElementById('progress-text').textContent;
                return /^\d+ %/.test(text) && text !== before;
            }, shown);
            shown = await page.textContent('#progress-text');
        }
        await page.click('#progress-cancel');
        await choose(page, { 'make-original': [], 'make-new': [] });
        await choose(page, { 'make-original': path.join(dir, 'ORIG.BIN') });
        await hashesShown(page, { 'make-original': path.join(dir, 'ORIG.BIN') });
        const told = await page.evaluate(() => {
            window.toldObserver.disconnect();
            return window.told;
        });
        // The checksums of the two big files may end before they are dropped.
        assert.deepEqual(told.filter((line) => !/BIG2?\.BIN are ready/.test(line)), [
            'announce: Making PATCH.CFG: started.', 'announce: Making PATCH.CFG: ended.',
            'announce: The checksums of ORIG.BIN are ready.',
        ]);
        await choose(page, { 'make-original': [] });
    });

    // axe's checks of each task with its result shown, in the light theme,
    // the dark one, and on a phone's width with its text set larger, where
    // the entries scroll sideways.
    const axeSource = fs.readFileSync(path.resolve(import.meta.dirname, '../node_modules/axe-core/axe.min.js'), 'utf8');
    for (const [what, media, viewport, text] of [
        ['light', { colorScheme: 'light' }, null, ''],
        ['dark', { colorScheme: 'dark' }, null, ''],
        ['390 px wide, text at 150 %', { colorScheme: 'light' }, { width: 390, height: 844 }, '150%'],
    ]) {
        test(`axe finds no violation: ${what}`, async () => {
            const viewed = await browser.newPage({ viewport: viewport || { width: 1280, height: 900 } });
            try {
                await viewed.emulateMedia(media);
                await viewed.goto('file://' + path.resolve(process.env.BRENVOLD_WEB_PAGE, 'index.html'));
                assert.equal(await viewed.evaluate(() => getComputedStyle(document.body).backgroundColor),
                             media.colorScheme === 'dark' ? 'rgb(18, 18, 18)' : 'rgb(253, 253, 251)');
                await viewed.evaluate((text) => { document.documentElement.style.fontSize = text; }, text);
                await viewed.evaluate(axeSource);
                const violations = async (state) => (await viewed.evaluate(() => axe.run(document, {
                    resultTypes: ['violations'] }))).violations.map((v) => `${state}: ${v.id} ${v.nodes.map((n) => n.target).join(' ')}`);
                const found = [];
                await choose(viewed, { 'make-original': path.join(dir, 'ORIG.BIN'), 'make-new': path.join(dir, 'NEW.BIN') });
                await run(viewed, 'make');
                await hashesShown(viewed, { 'make-original': path.join(dir, 'ORIG.BIN') });
                found.push(...await violations('make'));
                await showTask(viewed, 'check');
                await choose(viewed, { 'check-original': path.join(dir, 'ORIG.BIN'), 'check-patch': path.join(dir, 'PATCH.CFG') });
                await run(viewed, 'check');
                found.push(...await violations('check'));
                // A check after one with a verdict, with a file missing.
                await choose(viewed, { 'check-original': [] });
                await viewed.click('#check-run');
                found.push(...await violations('check, a file missing'));
                await showTask(viewed, 'list');
                await choose(viewed, { 'list-patch': path.join(dir, 'PATCH.CFG'), 'list-original': path.join(dir, 'ORIG.BIN') });
                await run(viewed, 'list');
                await until(viewed, () => document.getElementById('list-entries').textContent !== '');
                if (text) assert.ok(await viewed.evaluate(() => {
                    const table = document.getElementById('list-table');
                    return table.scrollWidth > table.clientWidth;
                }), 'the entries are wider than the screen');
                found.push(...await violations('list'));
                await showTask(viewed, 'apply');
                await choose(viewed, { 'apply-original': path.join(dir, 'ORIG.BIN'), 'apply-patch': path.join(dir, 'PATCH.CFG') });
                await viewed.fill('#apply-name', 'a\\b');
                found.push(...await violations('apply, a name refused'));
                await viewed.fill('#apply-name', 'OUT.BIN');
                await run(viewed, 'apply');
                found.push(...await violations('apply'));
                assert.deepEqual(found, []);
            } finally {
                await viewed.close();
            }
        });
    }
});

// Served over http, the page keeps its files for use offline, and the
// browser can install it.
test('served, the page works offline once visited, and can be installed', async () => {
    const server = await serve();
    const context = await browser.newContext({ acceptDownloads: true });
    try {
        const served = await context.newPage();
        await served.goto(server.url);
        await until(served, () => navigator.serviceWorker.controller !== null);
        const session = await context.newCDPSession(served);
        const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
        // A context without a profile is private: installing needs one.
        assert.deepEqual(installabilityErrors.map((e) => e.errorId).filter((id) => id !== 'in-incognito'), []);
        server.stop();
        await context.setOffline(true);
        await served.reload();
        await choose(served, { 'make-original': path.join(dir, 'ORIG.BIN'), 'make-new': path.join(dir, 'NEW.BIN') });
        assert.equal(await run(served, 'make'), native(brenvold, ['ORIG.BIN', 'NEW.BIN'], dir).output);
        assert.deepEqual((await download(served, 'make')).bytes, fs.readFileSync(path.join(dir, 'PATCH.CFG')));
    } finally {
        server.stop();
        await context.close();
    }
});
