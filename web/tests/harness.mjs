// The browser tests' harness: Debian's Chromium driven by playwright-core,
// the page opened from disk or served, files chosen and downloads taken as
// a user would, and the native programs run on the same files to compare.
//
// From the environment: BRENVOLD_WEB_PAGE (the built page folder),
// BRENVOLD_EXE and BRENVOLD_APPLY_EXE (the native programs), and
// BRENVOLD_SCREENSHOTS (a folder for the screenshots; none when unset).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

export const pageDir = process.env.BRENVOLD_WEB_PAGE && path.resolve(process.env.BRENVOLD_WEB_PAGE);
export const brenvold = process.env.BRENVOLD_EXE && path.resolve(process.env.BRENVOLD_EXE);
export const brenvoldApply = process.env.BRENVOLD_APPLY_EXE && path.resolve(process.env.BRENVOLD_APPLY_EXE);
if (!pageDir || !brenvold || !brenvoldApply)
    throw new Error('set BRENVOLD_WEB_PAGE, BRENVOLD_EXE and BRENVOLD_APPLY_EXE');

// Playwright passes --no-sandbox itself, which Chromium needs as root.
const executablePath = process.env.BRENVOLD_CHROMIUM || '/usr/bin/chromium';
export async function launch() {
    return chromium.launch({ executablePath });
}

// The browser with a profile of its own on disk, as a user's is: its pages'
// private folders are on disk, where a fresh page's are kept in memory.
// Its pages come from the context returned.
export async function launchWithProfile() {
    return chromium.launchPersistentContext(scratch(), { executablePath, acceptDownloads: true });
}

// A fresh folder for a test's files and downloads. Every one a test file
// made is removed when its process ends, whether its tests passed or not.
const scratchFolders = [];
function removeScratch() {
    for (const folder of scratchFolders.splice(0)) fs.rmSync(folder, { recursive: true, force: true });
}
process.on('exit', removeScratch);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.once(signal, () => {
        removeScratch();
        process.kill(process.pid, signal);
    });
}

export function scratch() {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brenvold-web-'));
    scratchFolders.push(folder);
    return folder;
}

export function write(dir, name, bytes) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, Buffer.from(bytes));
    return file;
}

// A file of `size` random bytes, a user's kind of data (no run of zeros,
// no holes), written 16 MiB at a time.
export function randomFile(file, size) {
    const fd = fs.openSync(file, 'w'), chunk = Buffer.alloc(16 << 20);
    for (let at = 0; at < size; at += chunk.length) {
        const length = Math.min(chunk.length, size - at);
        fs.writeSync(fd, randomFillSync(chunk, 0, length), 0, length);
    }
    fs.closeSync(fd);
    return file;
}

// A header for `name` and a count's low 16 bits, and entries, from the file
// layout: the test's own builder of patches, good or bad.
export function patchBytes(name, count, entries) {
    const out = Buffer.alloc(15 + 6 * entries.length);
    out.write(name.slice(0, 13), 0, 'latin1');
    out.writeUInt16LE(count, 13);
    entries.forEach(([offset, newByte, runLength = 1], i) => {
        out.writeUInt32LE(offset >>> 0, 15 + 6 * i);
        out[15 + 6 * i + 4] = runLength;
        out[15 + 6 * i + 5] = newByte;
    });
    return out;
}

// Runs a native program in `cwd`; its standard output as text, and status.
export function native(program, args, cwd) {
    const run = spawnSync(program, args, { cwd, encoding: 'utf8', maxBuffer: 1 << 30 });
    return { output: run.stdout, status: run.status };
}

// A page at the built folder, by file:// unless `url` is given, with every
// request after its load counted.
export async function openPage(browser, url) {
    const page = await browser.newPage({ acceptDownloads: true });
    const state = { loaded: false, requests: [], errors: [], dialogs: 0 };
    page.on('request', (request) => { if (state.loaded) state.requests.push(request.url()); });
    page.on('pageerror', (error) => state.errors.push(error.message));
    page.on('dialog', (dialog) => { state.dialogs++; dialog.dismiss(); });
    await page.goto(url || 'file://' + path.resolve(pageDir, 'index.html'));
    state.loaded = true;
    page.brenvold = state;
    return page;
}

// The requests made after the load, less the page's own workers and
// downloads, which are blob: URLs of this page and go nowhere.
export function requestsAfterLoad(page) {
    return page.brenvold.requests.filter((url) => !url.startsWith('blob:'));
}

export async function showTask(page, task) {
    await page.click('#show-' + task);
}

// Chooses files by their controls' ids: { 'make-original': path, ... }.
export async function choose(page, files) {
    for (const [id, file] of Object.entries(files)) await page.setInputFiles('#' + id, file);
}

// Presses the task's button and waits until the program has spoken.
export async function run(page, task, timeout = 30000) {
    await page.click('#' + task + '-run');
    await until(page, (t) => {
        return !document.getElementById(t + '-run').disabled && document.getElementById(t + '-output').textContent !== '';
    }, task, timeout);
    return page.textContent('#' + task + '-output');
}

// Waits until `test(argument)` holds in the page. Playwright's own wait
// evaluates a string there, which the page's policy forbids.
export async function until(page, test, argument, timeout = 30000) {
    for (const end = Date.now() + timeout; !(await page.evaluate(test, argument));) {
        if (Date.now() > end) throw new Error('timed out waiting for ' + test);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

// A file's checksums as the page shows them: CRC32 (zlib's), MD5, SHA-1
// and SHA-256, from one read of the file as a stream.
export async function checksums(file) {
    const hashes = ['md5', 'sha1', 'sha256'].map((name) => createHash(name));
    let crc = 0;
    for await (const chunk of fs.createReadStream(file, { highWaterMark: 1 << 20 })) {
        crc = zlib.crc32(chunk, crc);
        for (const hash of hashes) hash.update(chunk);
    }
    const [md5, sha1, sha256] = hashes.map((hash) => hash.digest('hex'));
    return { crc32: crc.toString(16).padStart(8, '0'), md5, sha1, sha256 };
}

// The line a file control shows once its file is hashed.
export function hashLine(size, sums) {
    const over = size > 2 ** 31 ? ' (over 2 GiB: Make refuses it; Check, List and Apply take it)' : '';
    return `${size.toLocaleString('en')} bytes${over}, CRC32: ${sums.crc32}, MD5: ${sums.md5}, SHA-1: ${sums.sha1}, ` +
        `SHA-256: ${sums.sha256}`;
}

// Waits until each chosen file's checksums are shown by its control, and
// compares them with the file's own, read while the page reads it:
// { 'make-original': path, ... }.
export async function hashesShown(page, files, timeout = 30000) {
    for (const [id, file] of Object.entries(files)) {
        const [, sums] = await Promise.all([
            until(page, (id) => /SHA-256: [0-9a-f]{64}$/.test(document.getElementById(id + '-hash').textContent), id,
                  timeout),
            checksums(file),
        ]);
        assert.equal(await page.textContent('#' + id + '-hash'), hashLine(fs.statSync(file).size, sums));
    }
}

// The folder that the page's folder picker gives, for the test to look
// into: the browser's private folder of the page's origin where it has
// one (a served page), or else one in the page's memory, whose writes wait
// for `folder.hold` when a test sets it, a promise, and fail with
// `folder.failWrites`, an error's name.
export async function testFolder(page) {
    await page.evaluate(async () => {
        if (window.testFolder) return;
        try {
            window.testFolder = await navigator.storage.getDirectory();
        } catch {
            const files = new Map();
            const notFound = () => new DOMException('not found', 'NotFoundError');
            window.testFolder = {
                files,
                async getFileHandle(name, options) {
                    if (!files.has(name)) {
                        if (!(options && options.create)) throw notFound();
                        files.set(name, []);
                    }
                    return {
                        name,
                        async getFile() {
                            if (!files.has(name)) throw notFound();
                            return new File(files.get(name), name);
                        },
                        async createWritable() {
                            const parts = [];
                            return {
                                async write(bytes) {
                                    if (window.testFolder.hold) await window.testFolder.hold;
                                    if (window.testFolder.failWrites)
                                        throw new DOMException('the disk is full', window.testFolder.failWrites);
                                    parts.push(bytes.slice());
                                },
                                async close() { files.set(name, parts); },
                                async abort() {},
                            };
                        },
                    };
                },
                async removeEntry(name) {
                    if (!files.delete(name)) throw notFound();
                },
                async *keys() { yield* files.keys(); },
            };
        }
        window.showDirectoryPicker = async () => window.testFolder;
    });
}

// The names in the test's folder.
export async function namesInFolder(page) {
    await testFolder(page);
    return page.evaluate(async () => {
        const names = [];
        for await (const name of window.testFolder.keys()) names.push(name);
        return names.sort();
    });
}

// A file of the test's folder, its bytes or, with `hashed`, its size and
// SHA-256 from the page's own hashing, for a file too large to pass; then
// removed from the folder.
export async function takeFromFolder(page, name, hashed) {
    return page.evaluate(async ([name, hashed]) => {
        const file = await (await window.testFolder.getFileHandle(name)).getFile();
        let taken;
        if (hashed) {
            const worker = startWorker();
            const hex = await new Promise((resolve, reject) => {
                worker.onmessage = (event) => {
                    if (event.data.type === Message.HASHED) resolve(event.data.hex);
                    if (event.data.type === Message.FAILED) reject(new Error(event.data.message));
                };
                worker.postMessage({ type: Message.HASH, id: 1, file });
            });
            worker.terminate();
            taken = { size: file.size, sha256: hex };
        } else {
            taken = { bytes: Array.from(new Uint8Array(await file.arrayBuffer())) };
        }
        await window.testFolder.removeEntry(name);
        return taken;
    }, [name, hashed]);
}

// Saves the new file of an apply as a user would, into the test's folder,
// where the page offers that: what it says, and the name of the file it
// saved there: { said, name }, or { said } alone when nothing was saved.
// Waits for the save up to `timeout` ms.
export async function saveOnly(page, timeout = 600000) {
    await testFolder(page);
    const before = await namesInFolder(page);
    const ready = await page.textContent('#apply-summary');
    await page.click('#apply-save');
    await until(page, (ready) => document.getElementById('apply-summary').textContent !== ready &&
                controller.running === null, ready, timeout);
    const said = await page.textContent('#apply-summary');
    const made = (await namesInFolder(page)).filter((name) => !before.includes(name));
    if (!said.startsWith('Saved ')) {
        assert.deepEqual(made, []);
        return { said };
    }
    assert.equal(made.length, 1);
    return { said, name: made[0] };
}

// The same, and the file saved, which is then removed: { said, name,
// bytes }, or { said, name, size, sha256 } with `hashed`.
export async function saveNew(page, hashed, timeout) {
    const saved = await saveOnly(page, timeout);
    if (!saved.name) return saved;
    const taken = await takeFromFolder(page, saved.name, hashed);
    return { ...saved, ...taken, bytes: taken.bytes && Buffer.from(taken.bytes) };
}

// Takes the task's download, or saves the new file of an apply where the
// page offers that, if either is offered: its bytes and name.
export async function download(page, task, saveTo) {
    if (task === 'apply' && await page.isVisible('#apply-save')) {
        const saved = await saveNew(page);
        if (saveTo) fs.writeFileSync(saveTo, saved.bytes);
        return { name: saved.name, file: saveTo, bytes: saved.bytes };
    }
    const link = page.locator('#' + task + '-download');
    if (await link.isHidden()) return null;
    const [taken] = await Promise.all([page.waitForEvent('download'), link.click()]);
    const file = saveTo || path.join(scratch(), 'download');
    await taken.saveAs(file);
    return { name: taken.suggestedFilename(), file, bytes: saveTo ? null : fs.readFileSync(file) };
}

// A screenshot of the whole page, once the chosen files' hashes are shown
// (or after ten seconds: the screenshot is no test of them).
export async function screenshot(page, name) {
    const dir = process.env.BRENVOLD_SCREENSHOTS;
    if (!dir) return;
    await until(page, () => [...document.querySelectorAll('.hash')].every((o) => !/waiting|read$/.test(o.textContent)),
                undefined, 10000).catch(() => {});
    fs.mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: path.join(dir, name + '.png'), fullPage: true });
}

// A static server of the page folder on the loopback, with the paths it
// was asked for.
export async function serve() {
    const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1'],
                         { cwd: pageDir, stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    server.stderr.on('data', (data) => { log += data; });
    const port = await new Promise((resolve, reject) => {
        server.stdout.on('data', (data) => {
            const found = /port (\d+)/.exec(String(data));
            if (found) resolve(Number(found[1]));
        });
        server.on('exit', () => reject(new Error('http.server ended: ' + log)));
    });
    return { url: `http://127.0.0.1:${port}/`, log: () => log, stop: () => server.kill() };
}

// What the page holds in memory, the way it can be measured the same
// each time: the heaps of the page and of its two workers (the engine's and
// the hashing one), with the buffers they hold, each measured right after
// a collection forced through the DevTools protocol, so that what is left
// for the collector does not count. The protocol's messages go through
// the page's session `session`, to each worker by a session of its own.
// Each call measures anew: { page, workers }, in bytes.
export async function watchHeld(session) {
    const { targetInfos } = await session.send('Target.getTargets');
    const waiting = new Map();
    let nextId = 1;
    session.on('Target.receivedMessageFromTarget', ({ message }) => {
        const { id, result, error } = JSON.parse(message);
        if (!waiting.has(id)) return;
        waiting.get(id)(error ? Promise.reject(new Error(error.message)) : result);
        waiting.delete(id);
    });
    const workers = [];
    for (const target of targetInfos.filter((t) => t.type === 'worker'))
        workers.push((await session.send('Target.attachToTarget', { targetId: target.targetId, flatten: false })).sessionId);
    if (workers.length !== 2) throw new Error(`${workers.length} workers, not the page's two`);
    const inWorker = (sessionId, method) => new Promise((resolve) => {
        const id = nextId++;
        waiting.set(id, resolve);
        session.send('Target.sendMessageToTarget', { sessionId, message: JSON.stringify({ id, method }) });
    });
    const held = ({ usedSize, backingStorageSize }) => usedSize + backingStorageSize;
    return async () => {
        await session.send('HeapProfiler.collectGarbage');
        const page = held(await session.send('Runtime.getHeapUsage'));
        let inWorkers = 0;
        for (const sessionId of workers) {
            await inWorker(sessionId, 'HeapProfiler.collectGarbage');
            inWorkers += held(await inWorker(sessionId, 'Runtime.getHeapUsage'));
        }
        return { page, workers: inWorkers };
    };
}

// The browser's whole memory, for the bench to print (what the collectors
// have yet to free is in it, and when they run is the browser's choice:
// no test asserts it): the private resident memory (resident, less
// what is shared with files and other processes, which would count twice)
// of every process this test started, the browser and each of its
// children, which holds the pages' and workers' heaps, the engine and the
// browser's storage of Blobs alike. From statm, which costs the processes
// nothing: a walk of their pages (smaps) would stall them.
export function browserMemory() {
    const children = new Map();
    for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
        try {
            const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
            const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            if (!children.has(parent)) children.set(parent, []);
            children.get(parent).push(Number(pid));
        } catch {
            // gone since it was listed
        }
    }
    let pages = 0;
    for (const queue = [...(children.get(process.pid) || [])]; queue.length > 0;) {
        const pid = queue.pop();
        queue.push(...(children.get(pid) || []));
        try {
            const [, resident, shared] = fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ').map(Number);
            pages += resident - shared;
        } catch {
            // gone since it was listed
        }
    }
    return pages * 4096;
}
