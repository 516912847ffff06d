// Benchmark of the page in headless Chromium against the native programs,
// on the same files in the same run: the seeded 256 MiB pair with 1,000
// changed bytes of bench/apply.py.
//
//   node bench/web.mjs [BUILD_DIR [PAGE_DIR]]   (default: build, build-web/page)
//   ROUNDS=9 node bench/web.mjs
//
// Times ROUNDS (default 5) alternating rounds of
//   making PATCH.CFG in the page        against  BUILD_DIR/brenvold A M
//   applying it in the page             against  cp --reflink=never A B && sync B
// (the page's apply ends when the new file is offered for download; the
// time to save the download is shown apart, as the browser writes it), and
// measures the peak memory of the page's tasks: the page's JavaScript heap,
// the engine's memory and its read-ahead (and, shown apart, the workers'
// heaps with the buffers they hold, as the collector leaves them). Prints the medians, both
// ratios and the targets (each ratio <= 2, memory < 64 MiB); exit status 0
// when all are met. Needs web/node_modules (npm ci in web/), python3 and
// about 1 GiB free under ${TMPDIR:-/tmp}.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const repo = path.resolve(import.meta.dirname, '..');
const build = path.resolve(process.argv[2] || path.join(repo, 'build'));
process.env.BRENVOLD_EXE = path.join(build, 'brenvold');
process.env.BRENVOLD_APPLY_EXE = path.join(build, 'brenvold-apply');
process.env.BRENVOLD_WEB_PAGE = path.resolve(process.argv[3] || path.join(repo, 'build-web/page'));
const { brenvold, choose, download, launch, openPage, run, scratch, showTask, until, watchWorkers } =
    await import('../web/tests/harness.mjs');

const ROUNDS = Number(process.env.ROUNDS || 5);
const RATIO_TARGET = 2;
const MEMORY_TARGET = 64 * 2 ** 20;

function seconds(start) {
    return Number(process.hrtime.bigint() - start) / 1e9;
}

function timed(argv, cwd) {
    const start = process.hrtime.bigint();
    const result = spawnSync(argv[0], argv.slice(1), { cwd, stdio: 'ignore' });
    if (result.status !== 0) throw new Error(argv.join(' ') + ' failed');
    return seconds(start);
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

const dir = scratch();
try {
    console.log(`Making the 256 MiB pair of bench/apply.py in ${dir} ...`);
    spawnSync('python3', ['-c', `import sys; sys.path.insert(0, ${JSON.stringify(path.join(repo, 'bench'))}); ` +
                                `from apply import make_pair; make_pair(${JSON.stringify(dir)})`], { stdio: 'inherit' });
    const original = path.join(dir, 'A'), modified = path.join(dir, 'M');
    timed([brenvold, original, modified], dir);
    const patch = path.join(dir, 'PATCH.CFG');

    const browser = await launch();
    const page = await openPage(browser);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const workers = await watchWorkers(browser);
    let heapPeak = 0, workersPeak = 0, taskMemory = 0;
    const sampler = setInterval(async () => {
        const { metrics } = await cdp.send('Performance.getMetrics').catch(() => ({ metrics: [] }));
        for (const m of metrics) if (m.name === 'JSHeapUsedSize') heapPeak = Math.max(heapPeak, m.value);
        workersPeak = Math.max(workersPeak, await workers().catch(() => 0));
    }, 50);
    async function pageTask(task) {
        const start = process.hrtime.bigint();
        const output = await run(page, task, 600000);
        const elapsed = seconds(start);
        const memory = await page.evaluate((t) => {
            const result = document.getElementById(t + '-result');
            return Number(result.dataset.engineMemory) + Number(result.dataset.readAhead);
        }, task);
        taskMemory = Math.max(taskMemory, memory);
        if (!(await page.isVisible('#' + task + '-download'))) throw new Error(`the page's ${task} failed: ${output}`);
        return elapsed;
    }

    await choose(page, { 'make-original': original, 'make-new': modified, 'apply-original': original, 'apply-patch': patch });
    // The files' hashes are made in the background when they are chosen;
    // the timing starts once they are done.
    await until(page, () => [...document.querySelectorAll('.hash')].every((o) => o.textContent === '' || /[0-9a-f]{64}$/.test(o.textContent)),
                undefined, 600000);
    await showTask(page, 'apply');
    await page.fill('#apply-name', 'NEW');

    const times = { make: [], native: [], apply: [], cp: [] };
    const nativeDir = fs.mkdtempSync(path.join(dir, 'native'));
    const copy = path.join(dir, 'B');
    const steps = [
        ['make', async () => { await showTask(page, 'make'); return pageTask('make'); }],
        // Elsewhere: its PATCH.CFG must not replace the one the page reads.
        ['native', async () => timed([brenvold, original, modified], nativeDir)],
        ['apply', async () => { await showTask(page, 'apply'); return pageTask('apply'); }],
        ['cp', async () => {
            fs.rmSync(copy, { force: true });
            spawnSync('sync');
            return timed(['sh', '-c', `cp --reflink=never '${original}' '${copy}' && sync '${copy}'`], dir);
        }],
    ];
    for (let i = 0; i < ROUNDS; i++)
        for (const [name, step] of (i % 2 === 0 ? steps : [...steps].reverse())) times[name].push(await step());

    const saved = path.join(dir, 'NEW');
    const start = process.hrtime.bigint();
    await download(page, 'apply', saved);
    const save = seconds(start);
    if (spawnSync('cmp', [saved, modified]).status !== 0) throw new Error('the page\'s new file is not M');
    clearInterval(sampler);
    await browser.close();

    const m = Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)]));
    const makeRatio = m.make / m.native, applyRatio = m.apply / m.cp;
    const memory = heapPeak + taskMemory;
    const verdict = (ok) => (ok ? 'PASS' : 'FAIL');
    const mib = (bytes) => (bytes / 2 ** 20).toFixed(1) + ' MiB';
    console.log(`Median wall-clock time of ${ROUNDS} alternating rounds, seconds`);
    console.log(`  make:  page ${m.make.toFixed(3)}   native brenvold ${m.native.toFixed(3)}`);
    console.log(`         ratio ${makeRatio.toFixed(2)}   target <= ${RATIO_TARGET}  ${verdict(makeRatio <= RATIO_TARGET)}`);
    console.log(`  apply: page ${m.apply.toFixed(3)}   cp --reflink=never && sync ${m.cp.toFixed(3)}` +
                `   (saving the download: ${save.toFixed(3)})`);
    console.log(`         ratio ${applyRatio.toFixed(2)}   target <= ${RATIO_TARGET}  ${verdict(applyRatio <= RATIO_TARGET)}`);
    console.log(`  peak memory: page heap ${mib(heapPeak)} + engine and read-ahead ${mib(taskMemory)} = ${mib(memory)}` +
                `   target < ${mib(MEMORY_TARGET)}  ${verdict(memory < MEMORY_TARGET)}`);
    console.log(`  the workers' heaps and buffers, garbage not yet collected included: ${mib(workersPeak)}`);
    process.exitCode = makeRatio <= RATIO_TARGET && applyRatio <= RATIO_TARGET && memory < MEMORY_TARGET ? 0 : 1;
} finally {
    fs.rmSync(dir, { recursive: true, force: true });
}
