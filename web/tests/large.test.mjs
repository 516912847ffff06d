// A 1 GiB pair of random bytes, made, checked and applied through the page,
// with the memory the page holds measured the whole time: its own
// accounting (the engine's memory and its read-ahead, the original's
// pieces an apply keeps for its second pass, the new file's pieces kept to
// be saved), and the heaps of the page and of its two workers with the
// buffers they hold, each measured right after a collection forced through
// the DevTools protocol, so that the figure is what the page keeps, not
// what the collectors have yet to free. All under 64 MiB, and the pieces
// that change besides in an apply and its save; and so for each of twenty
// applies in a row, which leave nothing behind. What the whole browser
// grows by is the bench's to print (bench/web.mjs): when its collectors
// run is the browser's choice. The browser has a profile on disk and the
// page is served, so that the folder it saves into is the browser's
// private folder of the page's origin, on disk as a user's folder is.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
    brenvold, brenvoldApply, choose, download, launchWithProfile, native, openPage, patchBytes, randomFile, run, saveNew,
    saveOnly, scratch, serve, showTask, takeFromFolder, until, watchHeld,
} from './harness.mjs';

const SIZE = 1 << 30;
const DIFFERENCES = 100_000;
const BOUND = 64 * 1024 * 1024;
const PIECE = 4096;  // what the applier writes of each changed place
const SLAB = 1 << 20;  // what the worker keeps pieces in

let browser, server, page, held, dir;

// Random bytes, and a copy with bytes changed across its length: a byte of
// 0x80 or more must compare as well as any other.
function makePair() {
    const original = path.join(dir, 'BIG.BIN'), modified = path.join(dir, 'BIG-NEW.BIN');
    randomFile(original, SIZE);
    fs.copyFileSync(original, modified);
    const changed = fs.openSync(modified, 'r+'), byte = Buffer.alloc(1);
    const step = Math.floor(SIZE / DIFFERENCES);
    for (let i = 0; i < DIFFERENCES; i++) {
        const at = i * step + (i % step);
        fs.readSync(changed, byte, 0, 1, at);
        byte[0] ^= 1 + (i % 255);
        fs.writeSync(changed, byte, 0, 1, at);
    }
    fs.closeSync(changed);
    return [original, modified];
}

// The bytes of the pieces that a patch of these offsets changes.
function changedPieces(offsets) {
    return new Set(offsets.map((offset) => Math.floor(offset / PIECE))).size * PIECE;
}

// What the page holds (watchHeld), measured every half second while
// `work` runs and once it is done: the most, of the page's heap and of its
// workers' together, and what `work` gave. A worker busy in a run of the
// engine answers once the run ends, with what the run left; one saving
// answers between its chunks.
async function heldPeak(work) {
    let running = true, most = 0, result;
    const measure = async () => {
        const { page, workers } = await held();
        most = Math.max(most, page + workers);
    };
    const sampling = (async () => {
        while (running) {
            await measure();
            await new Promise((resolve) => setTimeout(resolve, 500));
        }
    })();
    try {
        result = await work();
    } finally {
        running = false;
        await sampling;
    }
    await measure();
    return { most, result };
}

// A task run while what the page holds is measured; with the page's own
// accounting of the run, which it shows once the task is done. An apply
// keeps the pieces that change, `pieces` bytes, for its second pass and
// for the save of its new file.
async function measured(task, work, pieces = 0) {
    const { most, result } = await heldPeak(work);
    const figure = async (name) => Number(await page.getAttribute('#' + task + '-result', 'data-' + name));
    const [engine, readAhead, piecesKept, newKept] =
        await Promise.all(['engine-memory', 'read-ahead', 'pieces-kept', 'new-kept'].map(figure));
    console.log(`${task}: the engine's memory ${mib(engine)}, its read-ahead ${mib(readAhead)}, the original's ` +
                `pieces kept at most ${mib(piecesKept)}, the new file's ${mib(newKept)}; the page and its workers ` +
                `held at most ${mib(most)} after a forced collection, the changed pieces being ${mib(pieces)}`);
    assert.ok(engine > 0);
    assert.ok(engine + readAhead < BOUND, `the engine and its read-ahead: ${mib(engine + readAhead)}`);
    // The pieces are kept in slabs: the last one is not full.
    for (const kept of [piecesKept, newKept])
        assert.ok(kept <= Math.ceil(pieces / SLAB) * SLAB, `${mib(kept)} of pieces kept, not within ${mib(pieces)}`);
    // What the page holds, heaps and buffers: a copy or a slice of the
    // original's other bytes kept anywhere would add hundreds of MiB.
    assert.ok(most < BOUND + pieces, `the page held ${mib(most)}, not under ${mib(BOUND + pieces)}`);
    return result;
}

before(async () => {
    browser = await launchWithProfile();
    server = await serve();
    page = await openPage(browser, server.url);
    held = await watchHeld(await browser.newCDPSession(page));
    dir = scratch();
    makePair();
});
after(async () => {
    await browser.close();
    server.stop();
});

function sha256(file) {
    const hash = createHash('sha256'), chunk = Buffer.alloc(16 << 20), fd = fs.openSync(file, 'r');
    for (let n; (n = fs.readSync(fd, chunk, 0, chunk.length, null)) > 0;) hash.update(chunk.subarray(0, n));
    fs.closeSync(fd);
    return hash.digest('hex');
}

const mib = (bytes) => (bytes / 2 ** 20).toFixed(1) + ' MiB';

test('a 1 GiB pair: made, checked and applied in fixed memory, as the command line does it', async () => {
    const original = path.join(dir, 'BIG.BIN'), modified = path.join(dir, 'BIG-NEW.BIN');
    const cli = native(brenvold, ['BIG.BIN', 'BIG-NEW.BIN'], dir);
    assert.equal(cli.status, 0);

    await choose(page, { 'make-original': original, 'make-new': modified });
    const made = await measured('make', () => run(page, 'make', 600000));
    assert.equal(made, cli.output);
    const patch = await download(page, 'make');
    assert.deepEqual(patch.bytes, fs.readFileSync(path.join(dir, 'PATCH.CFG')));

    await showTask(page, 'check');
    await choose(page, { 'check-original': original, 'check-patch': path.join(dir, 'PATCH.CFG') });
    const checked = await measured('check', () => run(page, 'check', 600000));
    assert.equal(checked, native(brenvoldApply, ['--check', 'BIG.BIN'], dir).output);

    await showTask(page, 'apply');
    await choose(page, { 'apply-original': original, 'apply-patch': path.join(dir, 'PATCH.CFG') });
    await page.fill('#apply-name', 'BIG-OUT.BIN');
    const step = Math.floor(SIZE / DIFFERENCES);
    const pieces = changedPieces(Array.from({ length: DIFFERENCES }, (_, i) => i * step + (i % step)));
    const applied = await measured('apply', () => run(page, 'apply', 600000), pieces);
    // The save reads the original as a stream, with the kept pieces put in.
    const { most: saving, result: saved } = await heldPeak(() => saveOnly(page));
    console.log(`apply: the page and its workers held at most ${mib(saving)} while the new file was saved`);
    assert.ok(saving < BOUND + pieces, `the save held ${mib(saving)}, not under ${mib(BOUND + pieces)}`);
    // Hashed afterwards: the hashing worker that the test starts is not the page's.
    Object.assign(saved, await takeFromFolder(page, saved.name, true));
    assert.equal(applied, native(brenvoldApply, ['BIG.BIN', 'BIG-CLI.BIN'], dir).output.replace('BIG-CLI.BIN', 'BIG-OUT.BIN'));
    assert.equal(saved.said, `Saved BIG-OUT.BIN (${SIZE.toLocaleString('en')} bytes) in the folder chosen.`);
    assert.deepEqual([saved.size, saved.sha256], [SIZE, sha256(path.join(dir, 'BIG-CLI.BIN'))]);
});

test('twenty Applies in a row of a patch of random bytes, each as the command line does it', async () => {
    const original = path.join(dir, 'BIG.BIN');
    // 1,000 offsets spread over the file, each given another byte.
    const fd = fs.openSync(original, 'r'), byte = Buffer.alloc(1);
    const offsets = Array.from({ length: 1000 }, (_, i) => Math.floor(i * (SIZE / 1000)) + 7 * i);
    const entries = offsets.map((offset) => {
        fs.readSync(fd, byte, 0, 1, offset);
        return [offset, byte[0] ^ 0x80];
    });
    fs.closeSync(fd);
    const patch = path.join(dir, 'SOME.CFG');
    fs.writeFileSync(patch, patchBytes('BIG.BIN', entries.length, entries));
    // The other controls' files unchosen: their hashes, which would read
    // gigabytes beside the applies, are dropped.
    await choose(page, { 'make-original': [], 'make-new': [], 'check-original': [], 'check-patch': [] });
    await showTask(page, 'apply');
    await choose(page, { 'apply-original': [] });
    await choose(page, { 'apply-original': original, 'apply-patch': patch });
    await page.fill('#apply-name', 'SOME-OUT.BIN');
    await until(page, () => /[0-9a-f]{64}$/.test(document.getElementById('apply-original-hash').textContent),
                undefined, 600000);
    // Each run's engine, reads and pieces go once it is done: each runs
    // within the bound, as the first did, and none leaves more behind.
    const bound = BOUND + changedPieces(offsets);
    let most = 0;
    const after = [];
    for (let i = 0; i < 20; i++) {
        const applied = await heldPeak(async () => assert.match(await run(page, 'apply', 600000), /Finished/));
        assert.ok(await page.isVisible('#apply-save'));
        most = Math.max(most, applied.most);
        const { page: inPage, workers } = await held();
        after.push(inPage + workers);
    }
    console.log(`20 applies: the page and its workers held at most ${mib(most)} (the bound ${mib(bound)}); after ` +
                `each, MiB: ${after.map((m) => (m / 2 ** 20).toFixed(1)).join(' ')}`);
    assert.ok(most < bound, `an apply held ${mib(most)}`);
    const saved = await saveNew(page, true);
    const cli = native(brenvoldApply, ['BIG.BIN', 'SOME-CLI.BIN', 'SOME.CFG'], dir);
    assert.equal(cli.status, 0);
    assert.equal(saved.sha256, sha256(path.join(dir, 'SOME-CLI.BIN')));
});
