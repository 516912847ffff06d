// Benchmark of the page in headless Chromium against the browser's own
// floor, measured side by side in one run in a worker of the same page, and
// against the native programs: pairs of random bytes of 256 MiB and 1 GiB
// (SIZES, in MiB) with 1,000 changed bytes, and patches of 100 to 100,000
// scattered entries (ENTRIES) for each original.
//
//   node bench/web.mjs [BUILD_DIR [PAGE_DIR]]   (default: build, build-web/page)
//   ROUNDS=5 SIZES=256 ENTRIES=100,1000 node bench/web.mjs
//
// Times ROUNDS (default 3) rounds of each, medians shown:
//   make PATCH.CFG of the pair in the page   against  reading both files as streams,
//                                                      and BUILD_DIR/brenvold A M
//   check and apply each patch in the page   against  the lesser of reading the 4 KiB
//                                                      pieces around its entries and
//                                                      reading the original as a stream,
//                                                      and BUILD_DIR/brenvold-apply
// (the page's apply ends when the new file is offered to be saved; the
// pieces are read only until they take longer than the stream); the
// save of the new file into a folder (the browser's private folder of the
// page's origin, on disk in the browser's profile, as the page is
// served) against copying the original
// there as a stream in a worker; beside them, a cost that the page cannot
// take away: the make's reads by FileReaderSync (its engine reads
// synchronously, and cannot read a stream); the SHA-256 of the original
// in the page against sha256sum; and the peak of the browser's whole
// memory over its start, and the most an apply grew it, which the tests
// do not assert (web/tests/large.test.mjs). The ratios to the floor are
// printed against the goals (check and apply at most 1.5, make at most
// 1.2), not asserted; exit status 0 when all are met; beside a ratio over
// its goal, where the task's time went, as the page's worker measured
// it (data-timing of the task's result). Then the same page
// as a browser without a folder picker has it (the new file downloaded):
// the first size, check and apply of DOWNLOAD_ENTRIES, and make. Last, the
// issue's table: each size and count, the make, check and apply over their
// floors. Needs web/node_modules (npm ci in web/) and about 2.5 GiB free
// under ${TMPDIR:-/tmp}.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const repo = path.resolve(import.meta.dirname, '..');
const build = path.resolve(process.argv[2] || path.join(repo, 'build'));
process.env.BRENVOLD_EXE = path.join(build, 'brenvold');
process.env.BRENVOLD_APPLY_EXE = path.join(build, 'brenvold-apply');
process.env.BRENVOLD_WEB_PAGE = path.resolve(process.argv[3] || path.join(repo, 'build-web/page'));
const {
    brenvold, brenvoldApply, browserMemory, choose, launchWithProfile, openPage, patchBytes, randomFile, run, scratch, serve,
    showTask, testFolder, until,
} = await import('../web/tests/harness.mjs');

const ROUNDS = Number(process.env.ROUNDS || 3);
const ENTRIES = (process.env.ENTRIES || '100,10000,100000').split(',').map(Number);
const SIZES = (process.env.SIZES || '256,1024').split(',').map(Number);
const DOWNLOAD_ENTRIES = (process.env.DOWNLOAD_ENTRIES || '1000,10000').split(',').map(Number);
const GOAL = { check: 1.5, apply: 1.5, make: 1.2 };

function seconds(start) {
    return Number(process.hrtime.bigint() - start) / 1e9;
}

function timed(argv, cwd) {
    const start = process.hrtime.bigint();
    const result = spawnSync(argv[0], argv.slice(1), { cwd, stdio: 'ignore' });
    if (result.status !== 0 && result.status !== 1) throw new Error(argv.join(' ') + ' failed');
    return seconds(start);
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

// The median of each field of a list of records.
function medians(list) {
    return Object.fromEntries(Object.keys(list[0]).map((k) => [k, median(list.map((t) => t[k]))]));
}

// The floor, in a worker of the page: the chosen files of the controls
// given, read as the page could read them at the least, in seconds. The
// pieces stop once they have taken `limit` seconds (Infinity then): the
// floor is the stream's, and the slices of 100,000 pieces slowed the
// browser's streams after them by half.
async function floor(page, what, ids, offsets, limit = Infinity) {
    return page.evaluate(async ({ what, ids, offsets, limit }) => {
        const source = `onmessage = async ({ data: { what, files, offsets, limit } }) => {
            const start = performance.now();
            if (what === 'pieces') {
                const reader = new FileReaderSync();
                for (const offset of offsets) {
                    const from = offset - offset % 4096;
                    reader.readAsArrayBuffer(files[0].slice(from, from + 4096));
                    if (performance.now() - start > limit * 1000) {
                        postMessage(Infinity);
                        return;
                    }
                }
            } else if (what === 'sync') {
                // Both files side by side in reads of 8 MiB, as the engine's
                // read-ahead makes them, each window given back at once.
                const reader = new FileReaderSync();
                for (let at = 0; at < Math.max(...files.map((f) => f.size)); at += 8 << 20) {
                    for (const file of files) {
                        if (at < file.size) reader.readAsArrayBuffer(file.slice(at, at + (8 << 20))).transfer(0);
                    }
                }
            } else if (what === 'copy') {
                // The original as a stream into a file of the private folder.
                const folder = await navigator.storage.getDirectory();
                const writable = await (await folder.getFileHandle('floor', { create: true })).createWritable();
                const reader = files[0].stream().getReader();
                for (let read; !(read = await reader.read()).done;) await writable.write(read.value);
                await writable.close();
                await folder.removeEntry('floor');
            } else {
                for (const file of files) {
                    const reader = file.stream().getReader();
                    while (!(await reader.read()).done);
                }
            }
            postMessage((performance.now() - start) / 1000);
        };`;
        const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
        const worker = new Worker(url);
        const files = ids.map((id) => document.getElementById(id).files[0]);
        const time = await new Promise((resolve) => {
            worker.onmessage = (event) => resolve(event.data);
            worker.postMessage({ what, files, offsets, limit });
        });
        worker.terminate();
        URL.revokeObjectURL(url);
        return time;
    }, { what, ids, offsets, limit });
}

// A patch of `count` scattered entries for `original`, each a byte that
// differs from the original's; its offsets.
function scatteredPatch(original, size, count, file) {
    let seed = count;
    // In 32 bits: in doubles the products lose their low bits, and the
    // sequence repeats after some 12,000 offsets.
    const random = () => (seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff) / 2147483648;
    const offsets = [...new Set(Array.from({ length: count }, () => Math.floor(random() * size)))]
        .sort((a, b) => a - b);
    const fd = fs.openSync(original, 'r'), byte = Buffer.alloc(1);
    const entries = offsets.map((o) => {
        fs.readSync(fd, byte, 0, 1, o);
        return [o, byte[0] ^ 0x5a];
    });
    fs.closeSync(fd);
    fs.writeFileSync(file, patchBytes('A', offsets.length & 0xffff, entries));
    return offsets;
}

// A pair of random bytes of `mib` MiB in `folder`, the second with 1,000
// bytes changed.
function makePair(folder, mib) {
    const original = path.join(folder, 'A'), modified = path.join(folder, 'M');
    randomFile(original, mib << 20);
    fs.copyFileSync(original, modified);
    const md = fs.openSync(modified, 'r+'), byte = Buffer.alloc(1);
    for (let i = 0; i < 1000; i++) {
        const at = Math.floor((i + 0.5) * (mib << 20) / 1000);
        fs.readSync(md, byte, 0, 1, at);
        byte[0] ^= 0x21;
        fs.writeSync(md, byte, 0, 1, at);
    }
    fs.closeSync(md);
    return { original, modified };
}

const dir = scratch();
try {
    const browser = await launchWithProfile();
    const server = await serve();
    const page = await openPage(browser, server.url);
    await testFolder(page);
    // The browser's whole memory, what its collectors have yet to free
    // included: its peak over the whole run, and the most an apply grew it.
    const start = browserMemory();
    let memoryPeak = start, taskPeak = 0, applyGrowth = 0;
    const sampler = setInterval(() => {
        const now = browserMemory();
        memoryPeak = Math.max(memoryPeak, now);
        taskPeak = Math.max(taskPeak, now);
    }, 200);
    // The task's time as the page measures it, from its start to its end,
    // as the floor is measured in the page: not the clicks and looks of
    // the browser's driver around it.
    let lastTiming = null;
    async function pageTask(task) {
        const before = taskPeak = browserMemory();
        const output = await run(page, task, 600000);
        if (task === 'apply') applyGrowth = Math.max(applyGrowth, Math.max(taskPeak, browserMemory()) - before);
        const elapsed = Number(await page.getAttribute('#' + task + '-result', 'data-took')) / 1000;
        // Where it went, as the worker measured it (milliseconds).
        const timing = JSON.parse(await page.getAttribute('#' + task + '-result', 'data-timing'));
        const kept = Number(await page.getAttribute('#' + task + '-result', 'data-pieces-kept'));
        lastTiming = { ...timing, kept, outside: elapsed * 1000 - timing.start - timing.run - timing.end };
        const offered = task === 'check' ? /fits/.test(output) :
            await page.isVisible('#' + task + (task === 'apply' && await page.isVisible('#apply-save') ? '-save' : '-download'));
        if (!offered) throw new Error(`the page's ${task} failed: ${output}`);
        if (process.env.VERBOSE)
            console.log(task, elapsed, await page.evaluate((t) => JSON.stringify(document.getElementById(t + '-result').dataset), task));
        return elapsed;
    }
    // The new file of the last apply saved into the folder, then removed.
    async function save() {
        const begin = process.hrtime.bigint();
        await page.click('#apply-save');
        await until(page, () => /^Saved /.test(document.getElementById('apply-summary').textContent) &&
                    controller.running === null, undefined, 600000);
        const elapsed = seconds(begin);
        await page.evaluate(() => window.testFolder.removeEntry('NEW'));
        return elapsed;
    }
    const hashed = () => until(page, () => [...document.querySelectorAll('.hash')]
        .every((o) => o.textContent === '' || /[0-9a-f]{64}$/.test(o.textContent)), undefined, 600000);
    const unchoose = () => choose(page, { 'make-original': [], 'make-new': [], 'check-original': [], 'check-patch': [],
                                          'apply-original': [], 'apply-patch': [] });
    // Make, as often as ROUNDS, and its floors.
    async function makes(pair) {
        const make = { page: [], floor: [], sync: [], native: [] }, timings = [];
        const nativeDir = fs.mkdtempSync(path.join(dir, 'native'));
        await showTask(page, 'make');
        for (let i = 0; i < ROUNDS; i++) {
            make.page.push(await pageTask('make'));
            timings.push(lastTiming);
            make.floor.push(await floor(page, 'stream', ['make-original', 'make-new']));
            make.sync.push(await floor(page, 'sync', ['make-original', 'make-new']));
            make.native.push(timed([brenvold, pair.original, pair.modified], nativeDir));
        }
        fs.rmSync(nativeDir, { recursive: true, force: true });
        return { ...Object.fromEntries(Object.entries(make).map(([k, v]) => [k, median(v)])),
                 spent: medians(timings) };
    }
    // Check and apply of a patch, as often as ROUNDS, with their floors,
    // and the save of the new file where the page saves it.
    async function checksAndApplies(pair, patch, saving) {
        const times = { check: [], apply: [], pieces: [], stream: [], save: [], copy: [], nativeCheck: [], nativeApply: [] };
        const timings = { check: [], apply: [] };
        await showTask(page, 'check');
        await choose(page, { 'check-original': pair.original, 'check-patch': patch.file });
        await showTask(page, 'apply');
        await choose(page, { 'apply-original': pair.original, 'apply-patch': patch.file });
        await page.fill('#apply-name', 'NEW');
        await hashed();
        // The floors first, each in a worker of its own: the stream, then
        // the pieces up to the stream's time.
        for (let i = 0; i < ROUNDS; i++) times.stream.push(await floor(page, 'stream', ['apply-original']));
        for (let i = 0; i < ROUNDS; i++)
            times.pieces.push(await floor(page, 'pieces', ['apply-original'], patch.offsets, median(times.stream)));
        for (let i = 0; i < ROUNDS; i++) {
            await showTask(page, 'check');
            times.check.push(await pageTask('check'));
            timings.check.push(lastTiming);
            await showTask(page, 'apply');
            times.apply.push(await pageTask('apply'));
            timings.apply.push(lastTiming);
            if (saving) {
                times.save.push(await save());
                times.copy.push(await floor(page, 'copy', ['apply-original']));
            }
            // The disk's writing of what was saved is done before the next
            // task, which it would slow.
            spawnSync('sync');
            times.nativeCheck.push(timed([brenvoldApply, '--check', pair.original, patch.file], dir));
            fs.rmSync(path.join(dir, 'NEW'), { force: true });
            times.nativeApply.push(timed([brenvoldApply, pair.original, path.join(dir, 'NEW'), patch.file], dir));
        }
        const m = Object.fromEntries(Object.entries(times).map(([k, v]) => [k, v.length ? median(v) : NaN]));
        return { count: patch.count, ...m, floor: Math.min(m.pieces, m.stream),
                 spent: { check: medians(timings.check), apply: medians(timings.apply) }, pieceReads: patch.offsets.length };
    }

    const f = (s) => (s === Infinity ? '>stream' : s.toFixed(3)).padStart(7);
    const pieces = (row) => row.pieces === Infinity ? 'more than the stream' : `${Math.round(row.pieces * 1000)} ms`;
    const r = (x, goal) => `${x.toFixed(2).padStart(5)}${x <= goal ? '' : ' (over)'}`;
    // Why a task is over its goal, from what the worker measured: the
    // engine's start, its reads against the floor's, the pieces an apply
    // keeps, the slices of the original in a new file to download, and
    // what was spent outside it.
    const why = (row, task) => {
        const t = row.spent[task], ms = (x) => `${Math.round(x)} ms`;
        return `        ${task} over: the engine's start ${ms(t.start)}, its run ${ms(t.run)} with ${t.reads} reads of ` +
               `the files taking ${ms(t.reading)} (the floor: ${row.pieceReads} reads of 4 KiB in ${pieces(row)}, or the stream ` +
               `in ${ms(row.stream * 1000)})` +
               (t.kept ? `, ${(t.kept / 2 ** 20).toFixed(0)} MiB of the original's pieces kept for its second pass` : '') +
               (t.slices ? `, ${t.slices} slices of the original made parts of ` +
               `the new file's Blob` : '') + `; its end ${ms(t.end)}, outside the worker ${ms(t.outside)}`;
    };
    // Why a make is over its goal: the synchronous reads its engine needs
    // against the streams, and its own work beside them.
    const whyMake = (mk) => {
        if (mk.page / mk.floor <= GOAL.make) return;
        const t = mk.spent, ms = (x) => `${Math.round(x)} ms`;
        console.log(`        make over: both files by FileReaderSync take ${(mk.sync / mk.floor).toFixed(2)} times ` +
                    `the streams; the engine's run ${ms(t.run)}, ${ms(t.reading)} of it in its ${t.reads} reads, the ` +
                    `rest its own work (the bytes copied into its memory and compared, the collections); its start ` +
                    `${ms(t.start)}, its end ${ms(t.end)}, outside the worker ${ms(t.outside)}`);
    };
    const whyOver = (row) => ['check', 'apply'].filter((task) => row[task] / row.floor > GOAL[task])
        .forEach((task) => console.log(why(row, task)));
    let met = true;
    const table = [];
    let firstPair = null, firstPatches = null;
    for (const mib of SIZES) {
        const folder = fs.mkdtempSync(path.join(dir, 'size'));
        console.log(`Making a pair of ${mib} MiB of random bytes, 1,000 bytes apart, in ${folder} ...`);
        const pair = makePair(folder, mib);
        const size = mib << 20;
        const patchesFor = (counts) => counts.map((count) => {
            const file = path.join(folder, `P${count}.CFG`);
            return { count, file, offsets: scatteredPatch(pair.original, size, count, file) };
        });
        const patches = patchesFor(ENTRIES);
        await unchoose();
        const hashStart = process.hrtime.bigint();
        await choose(page, { 'make-original': pair.original, 'make-new': pair.modified });
        await hashed();
        const hashTime = seconds(hashStart) / 2;
        const sha256sum = median([0, 1, 2].map(() => timed(['sha256sum', pair.original], dir)));
        const mk = await makes(pair);
        await choose(page, { 'make-original': [], 'make-new': [] });
        const rows = [];
        for (const patch of patches) rows.push(await checksAndApplies(pair, patch, true));
        console.log(`\n${mib} MiB: medians of ${ROUNDS} rounds, seconds; the floor is the lesser of reading the 4 KiB ` +
                    `pieces around the entries and reading the original as a stream, in a worker of the page`);
        console.log('entries   check   apply  pieces  stream   floor  check/floor  apply/floor  native check  apply' +
                    '     save    copy  save/copy');
        for (const row of rows) {
            met = met && row.check / row.floor <= GOAL.check && row.apply / row.floor <= GOAL.apply;
            console.log(`${String(row.count).padStart(7)} ${f(row.check)} ${f(row.apply)} ${f(row.pieces)} ` +
                        `${f(row.stream)} ${f(row.floor)}        ${r(row.check / row.floor, GOAL.check)}        ` +
                        `${r(row.apply / row.floor, GOAL.apply)}       ${f(row.nativeCheck)} ${f(row.nativeApply)}` +
                        `  ${f(row.save)} ${f(row.copy)}  ${(row.save / row.copy).toFixed(2).padStart(9)}`);
            whyOver(row);
            table.push({ mib, count: row.count, make: mk.page / mk.floor, check: row.check / row.floor,
                         apply: row.apply / row.floor });
        }
        met = met && mk.page / mk.floor <= GOAL.make;
        console.log(`make: page ${f(mk.page)}   both files as streams ${f(mk.floor)}   ratio ${r(mk.page / mk.floor, GOAL.make)}` +
                    `   (goal ${GOAL.make})   native brenvold ${f(mk.native)}   both files by FileReaderSync, ` +
                    `8 MiB a read ${f(mk.sync)}`);
        whyMake(mk);
        console.log(`the four checksums of ${mib} MiB: page ${f(hashTime)} (each of the two chosen files, hashed side ` +
                    `by side, CRC32, MD5, SHA-1 and SHA-256 from one read)   sha256sum ${f(sha256sum)}`);
        if (firstPair === null) {
            firstPair = pair;
            firstPatches = patchesFor(DOWNLOAD_ENTRIES);
        } else {
            fs.rmSync(folder, { recursive: true, force: true });
        }
    }

    // The page as a browser without a folder picker has it: the new file
    // offered as a download, which the apply's time includes.
    await page.evaluate(() => { window.showDirectoryPicker = undefined; });
    await unchoose();
    await showTask(page, 'make');
    await choose(page, { 'make-original': firstPair.original, 'make-new': firstPair.modified });
    await hashed();
    const downloadMake = await makes(firstPair);
    await choose(page, { 'make-original': [], 'make-new': [] });
    const downloads = [];
    for (const patch of firstPatches) downloads.push(await checksAndApplies(firstPair, patch, false));
    clearInterval(sampler);
    await browser.close();
    server.stop();

    console.log(`\nWithout a folder picker (the new file downloaded), ${SIZES[0]} MiB, over the floor:`);
    for (const row of downloads) {
        met = met && row.check / row.floor <= GOAL.check && row.apply / row.floor <= GOAL.apply;
        console.log(`${String(row.count).padStart(7)} entries: check ${r(row.check / row.floor, GOAL.check)}   ` +
                    `apply ${r(row.apply / row.floor, GOAL.apply)}   (check ${f(row.check)}, apply ${f(row.apply)}, ` +
                    `floor ${f(row.floor)})`);
        whyOver(row);
    }
    met = met && downloadMake.page / downloadMake.floor <= GOAL.make;
    console.log(`make ${r(downloadMake.page / downloadMake.floor, GOAL.make)}`);
    whyMake(downloadMake);

    console.log(`\n| original / entries | make (both files streamed) | check | apply |\n|---|---|---|---|`);
    for (const row of table) {
        const size = row.mib >= 1024 ? `${row.mib / 1024} GiB` : `${row.mib} MiB`;
        console.log(`| ${size} / ${row.count.toLocaleString('en')} | ${row.make.toFixed(2)} | ${row.check.toFixed(2)} | ` +
                    `${row.apply.toFixed(2)} |`);
    }
    console.log(`\nthe browser's whole memory: at most ${((memoryPeak - start) / 2 ** 20).toFixed(1)} MiB over its start; ` +
                `an apply grew it by at most ${(applyGrowth / 2 ** 20).toFixed(1)} MiB`);
    console.log(`goals (check and apply <= ${GOAL.check} x the floor, make <= ${GOAL.make}): ${met ? 'met' : 'not met'}`);
    process.exitCode = met ? 0 : 1;
} finally {
    fs.rmSync(dir, { recursive: true, force: true });
}
