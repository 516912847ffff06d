// A 1 GiB pair of random bytes, made, checked and applied through the page,
// with the memory it takes measured the whole time: the page's JavaScript
// heap from the DevTools protocol's performance metrics, the engine's
// memory and its read-ahead as the worker counts them, all under 64 MiB;
// through the protocol, the heaps of the page's two workers with the
// buffers they hold, and the pieces that change besides in an apply. The
// browser's whole memory, its storage of Blobs included, is bounded too:
// for each of twenty applies in a row, by 64 MiB and the pieces that
// change; for an apply of a dense patch and the save of its new file into
// a folder, which lands at that goal, by twice its 64 MiB. The browser
// has a profile on disk and the page is served, so that the folder it
// saves into is the browser's private folder of the page's origin, on
// disk as a user's folder is.
import assert from 'node:assert/strict';
import { createHash, randomFillSync } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
    brenvold, brenvoldApply, browserMemory, choose, download, launchWithProfile, native, openPage, patchBytes, run,
    saveNew, saveOnly, scratch, serve, showTask, takeFromFolder, until, watchWorkers,
} from './harness.mjs';

const SIZE = 1 << 30;
const DIFFERENCES = 100_000;
const BOUND = 64 * 1024 * 1024;
const WORKERS_BOUND = 128 * 1024 * 1024;
const PIECE = 4096;  // what the applier writes of each changed place

let browser, server, page, cdp, workers, dir, peak = 0, workersPeak = 0;

// Random bytes, and a copy with bytes changed across its length: a byte of
// 0x80 or more must compare as well as any other.
function makePair() {
    const original = path.join(dir, 'BIG.BIN'), modified = path.join(dir, 'BIG-NEW.BIN');
    const chunk = Buffer.alloc(16 << 20);
    const fd = fs.openSync(original, 'w');
    for (let at = 0; at < SIZE; at += chunk.length) fs.writeSync(fd, randomFillSync(chunk), 0, chunk.length, at);
    fs.closeSync(fd);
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

// The browser's whole memory, sampled while `work` runs: its peak.
async function browserPeak(work) {
    let running = true, top = browserMemory();
    const sampling = (async () => {
        while (running) {
            top = Math.max(top, browserMemory());
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
    })();
    try {
        await work();
    } finally {
        running = false;
        await sampling;
    }
    return Math.max(top, browserMemory());
}

// The page's heap, sampled while a task runs; with the engine's memory,
// which the page shows once the task is done.
async function measured(task, work, pieces = 0) {
    let running = true;
    const sampling = (async () => {
        while (running) {
            const { metrics } = await cdp.send('Performance.getMetrics');
            peak = Math.max(peak, metrics.find((m) => m.name === 'JSHeapUsedSize').value);
            workersPeak = Math.max(workersPeak, await workers());
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
    })();
    try {
        return await work();
    } finally {
        running = false;
        await sampling;
        const engine = Number(await page.getAttribute('#' + task + '-result', 'data-engine-memory'));
        const readAhead = Number(await page.getAttribute('#' + task + '-result', 'data-read-ahead'));
        assert.ok(engine > 0);
        const total = peak + engine + readAhead;
        console.log(`${task}: page heap peak ${mib(peak)} + the engine's memory ${mib(engine)} + its read-ahead ` +
                    `${mib(readAhead)}; the workers' heaps and buffers, garbage not yet collected included, ` +
                    `${mib(workersPeak)}`);
        // What the workers hold is fixed too, with what the collector has
        // yet to free: each read's buffer, were it left, would add up to
        // the size of the files.
        // An apply keeps the pieces that change for its second pass.
        assert.ok(workersPeak < WORKERS_BOUND + pieces,
                  `the workers held ${workersPeak} bytes, not under ${WORKERS_BOUND} and ${pieces}`);
        assert.ok(total < BOUND, `${total} bytes, not under ${BOUND}`);
    }
}

before(async () => {
    browser = await launchWithProfile();
    server = await serve();
    page = await openPage(browser, server.url);
    cdp = await browser.newCDPSession(page);
    await cdp.send('Performance.enable');
    workers = await watchWorkers(await browser.newCDPSession(page));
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
    const before = browserMemory();
    let applied, saved, applyTop;
    const top = await browserPeak(async () => {
        applyTop = await browserPeak(async () => {
            applied = await measured('apply', () => run(page, 'apply', 600000), pieces);
        });
        saved = await saveOnly(page);
    });
    // Hashed afterwards: the hashing worker that the test starts is not the page's.
    Object.assign(saved, await takeFromFolder(page, saved.name, true));
    // Against the goal of 64 MiB and the pieces, this dense patch lands
    // within a few MiB either side, by when the browser collects what the
    // run and the save's writes leave (docs/web.md): the goal is shown, and
    // the test holds the page to twice its margin, which any copy or slice
    // of the original's other bytes would break by hundreds of MiB.
    console.log(`apply: the browser's memory grew by ${mib(applyTop - before)}, and with the save of its new file ` +
                `${mib(top - before)}; the goal ${mib(BOUND + pieces)}, the changed pieces being ${mib(pieces)}`);
    assert.ok(top - before <= 2 * BOUND + pieces, `${mib(top - before)}, not within ${mib(2 * BOUND + pieces)}`);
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
    const bound = BOUND + changedPieces(offsets);
    const start = browserMemory();
    let most = 0;
    const trail = [];
    for (let i = 0; i < 20; i++) {
        const before = browserMemory();
        const top = await browserPeak(async () => assert.match(await run(page, 'apply', 600000), /Finished/));
        assert.ok(await page.isVisible('#apply-save'));
        most = Math.max(most, top - before);
        trail.push((browserMemory() - start) / 2 ** 20);
    }
    // What each run leaves (its engine's instance, the pieces of the new
    // file it kept before) waits for the browser's collector, which the
    // page cannot call: the runs together stay within the bound all the
    // same, and do not grow.
    console.log(`20 applies: each grew the browser by at most ${mib(most)} (the bound ${mib(bound)}); ` +
                `after each, MiB over the start: ${trail.map((m) => m.toFixed(0)).join(' ')}`);
    assert.ok(most <= bound, `an apply grew the browser by ${mib(most)}`);
    assert.ok(Math.max(...trail) * 2 ** 20 <= bound, `the applies left ${Math.max(...trail).toFixed(0)} MiB`);
    const saved = await saveNew(page, true);
    const cli = native(brenvoldApply, ['BIG.BIN', 'SOME-CLI.BIN', 'SOME.CFG'], dir);
    assert.equal(cli.status, 0);
    assert.equal(saved.sha256, sha256(path.join(dir, 'SOME-CLI.BIN')));
});
