// A 1 GiB pair, made, checked and applied through the page, with the
// memory it takes measured the whole time: the page's JavaScript heap from
// the DevTools protocol's performance metrics, the engine's memory and its
// read-ahead as the worker counts them, all under 64 MiB; and, through the
// protocol, the heaps of the page's two workers with the buffers they hold.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
    brenvold, brenvoldApply, choose, download, launch, native, openPage, run, scratch, showTask, watchWorkers,
} from './harness.mjs';

const SIZE = 1 << 30;
const DIFFERENCES = 100_000;
const BOUND = 64 * 1024 * 1024;
const WORKERS_BOUND = 128 * 1024 * 1024;

let browser, page, cdp, workers, dir, peak = 0, workersPeak = 0;

// A sparse file of zeros, and a copy with bytes changed across its length.
function makePair() {
    const original = path.join(dir, 'BIG.BIN'), modified = path.join(dir, 'BIG-NEW.BIN');
    for (const file of [original, modified]) {
        fs.writeFileSync(file, '');
        fs.truncateSync(file, SIZE);
    }
    const fd = fs.openSync(modified, 'r+');
    const step = Math.floor(SIZE / DIFFERENCES);
    for (let i = 0; i < DIFFERENCES; i++) fs.writeSync(fd, Buffer.from([1 + (i % 255)]), 0, 1, i * step + (i % step));
    fs.closeSync(fd);
    return [original, modified];
}

// The page's heap, sampled while a task runs; with the engine's memory,
// which the page shows once the task is done.
async function measured(task, work) {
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
        const mib = (bytes) => (bytes / 2 ** 20).toFixed(1) + ' MiB';
        console.log(`${task}: page heap peak ${mib(peak)} + the engine's memory ${mib(engine)} + its read-ahead ` +
                    `${mib(readAhead)}; the workers' heaps and buffers, garbage not yet collected included, ` +
                    `${mib(workersPeak)}`);
        // What the workers hold is fixed too, with what the collector has
        // yet to free: each read's buffer, were it left, would add up to
        // the size of the files.
        assert.ok(workersPeak < WORKERS_BOUND, `the workers held ${workersPeak} bytes, not under ${WORKERS_BOUND}`);
        assert.ok(total < BOUND, `${total} bytes, not under ${BOUND}`);
    }
}

before(async () => {
    browser = await launch();
    page = await openPage(browser);
    cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    workers = await watchWorkers(browser);
    dir = scratch();
});
after(async () => {
    await browser.close();
});

test('a 1 GiB pair: made, checked and applied in fixed memory, as the command line does it', async () => {
    const [original, modified] = makePair();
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
    const applied = await measured('apply', () => run(page, 'apply', 600000));
    assert.equal(applied, native(brenvoldApply, ['BIG.BIN', 'BIG-CLI.BIN'], dir).output.replace('BIG-CLI.BIN', 'BIG-OUT.BIN'));
    const out = path.join(dir, 'BIG-OUT.BIN');
    await download(page, 'apply', out);
    assert.equal(spawnSync('cmp', [out, path.join(dir, 'BIG-CLI.BIN')]).status, 0);
});
