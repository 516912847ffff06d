// The worker: runs the engine's programs on the files the page chose, and
// hashes a file. It moves bytes only: the files come in by File.slice
// blocks (WORKERFS, read with FileReaderSync), and what a program writes
// (PATCH.CFG, the new file) leaves as Blobs, so that no file is ever held
// whole in memory. Every run gets a fresh instance of the engine.
'use strict';

var BLOCK = 1024 * 1024;     // bytes hashed at a time, and collected before they become a Blob
var PIECE = 4096;            // a written block is compared with the original by pieces this long
var MIN_SLICE = 64 * 1024;   // the shortest run of the original that the new file takes as a slice of it
var GROUP = 512;             // Blob parts gathered into one Blob, so that no list grows long
var WINDOW = 8 * 1024 * 1024;  // the most read ahead of each file

// Collects a file as Blob parts, in groups, without a long array of them.
function BlobCollector() {
    this.groups = [];
    this.parts = [];
}
BlobCollector.prototype.add = function (part) {
    this.parts.push(part);
    if (this.parts.length === GROUP) {
        this.groups.push(new Blob(this.parts));
        this.parts = [];
    }
};
BlobCollector.prototype.blob = function () {
    return new Blob(this.groups.concat(this.parts), { type: 'application/octet-stream' });
};

// Bytes written in order, kept in a buffer of BLOCK bytes between the
// Blobs that they become in `out`.
function ByteSink(out) {
    this.out = out;
    this.buffer = new Uint8Array(BLOCK);
    this.used = 0;
}
ByteSink.prototype.write = function (bytes) {
    for (var at = 0; at < bytes.length;) {
        var n = Math.min(bytes.length - at, BLOCK - this.used);
        this.buffer.set(bytes.subarray(at, at + n), this.used);
        this.used += n;
        at += n;
        if (this.used === BLOCK) this.flush();
    }
};
ByteSink.prototype.flush = function () {
    if (this.used > 0) this.out.add(new Blob([this.buffer.slice(0, this.used)]));
    this.used = 0;
};

// The new file, as the applier writes it from the front. A run of at least
// MIN_SLICE bytes that the original holds as they are becomes a slice of
// the original, and is not copied; the changed pieces, and the shorter
// runs between them, are copied, as every Blob part costs time to make.
function PatchedFile(original, readOriginal) {
    this.original = original;
    this.readOriginal = readOriginal;  // (position, length) -> Uint8Array of the original's bytes there
    this.position = 0;
    this.out = new BlobCollector();
    this.changed = new ByteSink(this.out);
    this.sameFrom = 0;   // the run of unchanged bytes: where it starts,
    this.sameLength = 0; // how long it is, and its first bytes
    this.same = new Uint8Array(MIN_SLICE);
}
PatchedFile.prototype.write = function (bytes) {
    var old = this.readOriginal(this.position, bytes.length);
    var compare = sameBytes(bytes, old);
    for (var at = 0; at < bytes.length; at += PIECE) {
        var end = Math.min(at + PIECE, bytes.length);
        if (end <= old.length && compare(at, end)) {
            this.addSame(this.position + at, bytes.subarray(at, end));
        } else {
            this.endSame();
            this.changed.write(bytes.subarray(at, end));
        }
    }
    this.position += bytes.length;
};
PatchedFile.prototype.addSame = function (at, piece) {
    if (this.sameLength === 0) this.sameFrom = at;
    if (this.sameLength < MIN_SLICE)
        this.same.set(piece.subarray(0, Math.min(piece.length, MIN_SLICE - this.sameLength)), this.sameLength);
    this.sameLength += piece.length;
};
PatchedFile.prototype.endSame = function () {
    if (this.sameLength >= MIN_SLICE) {
        this.changed.flush();
        this.out.add(this.original.slice(this.sameFrom, this.sameFrom + this.sameLength));
    } else {
        this.changed.write(this.same.subarray(0, this.sameLength));
    }
    this.sameLength = 0;
};
PatchedFile.prototype.blob = function () {
    this.endSame();
    this.changed.flush();
    return this.out.blob();
};

// A test of whether a and b hold the same bytes in [from, to): four at a
// time where both are aligned for it, and `from` always is.
function sameBytes(a, b) {
    var words = a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0;
    var n = Math.min(a.length, b.length) >> 2;
    var wa = words ? new Int32Array(a.buffer, a.byteOffset, n) : null;
    var wb = words ? new Int32Array(b.buffer, b.byteOffset, n) : null;
    return function (from, to) {
        var i = from;
        if (words) {
            for (var k = from >> 2, last = Math.min(to >> 2, n); k < last; k++) if (wa[k] !== wb[k]) return false;
            i = Math.min(to >> 2, n) << 2;
        }
        for (; i < to; i++) if (a[i] !== b[i]) return false;
        return true;
    };
}

// A worker busy in a run never gets to the tasks in which the JavaScript
// engine collects garbage, and each read leaves its buffer behind: small
// objects, made and dropped, fill the young generation, whose collection
// then frees the buffers read since the last one.
var SCAVENGE_BYTES = 4 * 1024 * 1024;
function collectSoon() {
    var junk = null;
    for (var i = 0; i < SCAVENGE_BYTES / 32; i++) junk = { next: junk === null ? null : i };
    return junk;
}

// The name a chosen file goes by on the command line: its own, or ./name
// for one that would be taken for an option, as a user would type it.
function argumentName(name) {
    return name.slice(0, 2) === '--' ? './' + name : name;
}

var EIO = 29;

// Runs one program of the engine. job: { program, args (with {file: key}
// for a chosen file), files: { key: File }, list (optional) }.
function runEngine(job, report) {
    var output = [];          // the first bytes of standard output
    var outputTail = [];      // and its last ones, when it is long
    var outputBytes = 0;
    var HEAD = 256 * 1024, TAIL = 4096;
    var done = 0, total = 0, lastReport = 0;
    var patchSink = null, temp = null, finished = null, finishedName = null;
    var reader = new FileReaderSync();
    var names = {};
    Object.keys(job.files).forEach(function (key) { total += job.files[key].size; });

    function stdout(byte) {
        outputBytes++;
        if (output.length < HEAD) output.push(byte);
        else {
            outputTail.push(byte);
            if (outputTail.length > 2 * TAIL) outputTail = outputTail.slice(-TAIL);
        }
    }

    // Each file is read ahead in windows that grow while the reads go on
    // from where the last one ended, up to WINDOW bytes, as a read of
    // File.slice costs about the same for a few KiB and for a few MiB.
    // The engine's reads and the comparison of the new file with the
    // original go on side by side, each in windows of its own.
    var windows = [];
    function windowOf(file, reading) {
        for (var i = 0; i < windows.length; i++)
            if (windows[i].file === file && windows[i].reading === reading) return windows[i];
        windows.push({ file: file, reading: reading, start: 0, bytes: new Uint8Array(0), ahead: 0 });
        return windows[windows.length - 1];
    }
    function readAt(file, reading, position, length) {
        var w = windowOf(file, reading);
        var end = Math.min(position + length, file.size);
        if (position < w.start || end > w.start + w.bytes.length) {
            var onward = position >= w.start && position <= w.start + w.bytes.length;
            w.ahead = onward ? Math.min(2 * w.ahead, WINDOW) : 0;
            var size = Math.max(end - position, w.ahead);
            try {
                w.bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + size)));
            } catch (e) {
                w.bytes = new Uint8Array(0);
                return null;  // a file changed or gone since it was chosen
            }
            w.start = position;
            w.ahead = Math.max(w.ahead, length);
            collectSoon();
            done += w.bytes.length;
        }
        return w.bytes.subarray(position - w.start, end - w.start);
    }
    // What the applier writes is compared with the block it has just read,
    // mostly still in the engine's window.
    function readOriginal(position, length) {
        var w = windowOf(job.files.original, 'engine');
        var end = Math.min(position + length, w.file.size);
        if (position >= w.start && end <= w.start + w.bytes.length)
            return w.bytes.subarray(position - w.start, end - w.start);
        return readAt(job.files.original, 'compare', position, length) || new Uint8Array(0);
    }

    function setUp(Module) {
        var FS = Module.FS;
        var WORKERFS = FS.filesystems.WORKERFS;
        WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
            var file = stream.node.contents;
            if (position >= file.size) return 0;
            var bytes = readAt(file, 'engine', position, length);
            if (bytes === null) throw new FS.ErrnoError(EIO);
            buffer.set(bytes, offset);
            var now = Date.now();
            if (now - lastReport > 100) {
                lastReport = now;
                report({ type: 'progress', done: Math.min(done, total), total: total });
            }
            return bytes.length;
        };
        // Each chosen file in a folder of its own; the run's folder names it
        // as the user knows it.
        FS.mkdir('/chosen');
        FS.mkdir('/run');
        Object.keys(job.files).forEach(function (key) {
            var file = job.files[key];
            FS.mkdir('/chosen/' + key);
            FS.mount(WORKERFS, { blobs: [{ name: file.name, data: file }] }, '/chosen/' + key);
            var path = '/chosen/' + key + '/' + file.name;
            var bare = '/run/' + file.name;
            if (!FS.analyzePath(bare).exists) {
                FS.symlink(path, bare);
                names[key] = argumentName(file.name);
            } else {
                names[key] = path;
            }
        });
        FS.chdir('/run');
        var major = 64;
        function device(path, write) {
            var id = FS.makedev(major++, 0);
            FS.registerDevice(id, {
                open: function () {},
                close: function () {},
                read: function () { throw new FS.ErrnoError(EIO); },
                write: function (stream, buffer, offset, length) {
                    write(buffer.subarray(offset, offset + length));
                    return length;
                },
                llseek: function (stream, offset, whence) {
                    if (whence === 0 && offset === 0) return 0;
                    throw new FS.ErrnoError(EIO);
                },
            });
            FS.mkdev(path, id);
        }
        if (job.program === 'brenvold' && !FS.analyzePath('/run/PATCH.CFG').exists) {
            patchSink = new ByteSink(new BlobCollector());
            device('/run/PATCH.CFG', function (bytes) { patchSink.write(bytes); });
        }
        device('/dev/brenvold-temp', function (bytes) {
            if (temp === null) temp = new PatchedFile(job.files.original, readOriginal);
            temp.write(bytes);
        });
        Module.onTempReplaces = function (target) {
            finished = temp !== null ? temp.blob() : new Blob([]);
            finishedName = target;
            temp = null;
        };
        Module.onTempDiscarded = function () { temp = null; };
    }

    var status = null;
    return BrenvoldEngine({
        noInitialRun: true,
        thisProgram: job.program,
        stdout: stdout,
        stderr: stdout,
        printErr: function () {},
        preRun: [function (Module) { setUp(Module); }],
        onExit: function (code) { status = code; },
    }).ready.then(function (Module) {
        var args = job.args.map(function (a) { return typeof a === 'string' ? a : names[a.file]; });
        var result = { type: 'done', program: job.program, args: args };
        Module.callMain(args);
        result.status = status === null ? 0 : status;
        result.output = new Uint8Array(output.concat(outputBytes > HEAD ? outputTail.slice(-TAIL) : []));
        result.outputCut = outputBytes > HEAD ? outputBytes - HEAD - Math.min(outputTail.length, TAIL) : 0;
        if (patchSink !== null && result.status === 0) {
            patchSink.flush();
            result.download = patchSink.out.blob();
        }
        if (finished !== null && result.status === 0) {
            result.download = finished;
            result.downloadName = finishedName;
        }
        result.memory = Module.HEAP8.buffer.byteLength;
        result.readAhead = windows.length * WINDOW;
        return result;
    });
}

// A page of a patch's entries, from a fresh instance of the engine.
function listPage(job) {
    var reader = new FileReaderSync();
    var text = null;
    return BrenvoldEngine({
        noInitialRun: true,
        stdout: function () {},
        stderr: function () {},
        preRun: [function (Module) {
            var FS = Module.FS;
            var WORKERFS = FS.filesystems.WORKERFS;
            WORKERFS.reader = reader;
            FS.mkdir('/chosen');
            var blobs = [{ name: 'patch', data: job.files.patch }];
            if (job.files.original) blobs.push({ name: 'original', data: job.files.original });
            FS.mount(WORKERFS, { blobs: blobs }, '/chosen');
        }],
    }).ready.then(function (Module) {
        var pointer = Module.ccall('brenvold_list_page', 'number', ['string', 'string', 'number', 'number'],
                                   ['/chosen/patch', job.files.original ? '/chosen/original' : '', job.first, job.count]);
        text = pointer ? Module.UTF8ToString(pointer) : null;
        return { type: 'page', text: text, first: job.first, memory: Module.HEAP8.buffer.byteLength };
    });
}

// The SHA-256 of a file, read as a stream into one buffer of BLOCK bytes
// that is used again for each read, so that the reads leave no garbage.
// Other messages come in between reads: the hash of a file no longer
// chosen is dropped, and the next file's hash starts.
var droppedHashes = {};

// A read of a stream that has its bytes queued already resolves in a
// microtask, and a chain of such reads would hold off every message until
// the whole file is read: each read waits for a task of its own.
function nextTask() {
    return new Promise(function (resolve) {
        var channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(null);
    });
}

function hashFile(job, report) {
    var hash = sha256.create();
    var reader = job.file.stream().getReader({ mode: 'byob' });
    var buffer = new ArrayBuffer(BLOCK);
    var at = 0, lastReport = 0;
    function step() {
        if (droppedHashes[job.id]) {
            delete droppedHashes[job.id];
            reader.cancel();
            return { type: 'dropped' };
        }
        return reader.read(new Uint8Array(buffer)).then(function (read) {
            if (read.done) return { type: 'hash', hex: hash.hex() };
            hash.update(read.value);
            buffer = read.value.buffer;
            at += read.value.length;
            var now = Date.now();
            if (now - lastReport > 100) {
                lastReport = now;
                report({ type: 'progress', done: at, total: job.file.size });
            }
            return nextTask().then(step);
        });
    }
    return step();
}

self.onmessage = function (event) {
    var job = event.data;
    function report(message) {
        message.id = job.id;
        self.postMessage(message);
    }
    var work;
    try {
        if (job.task === 'drop') {
            droppedHashes[job.drop] = true;
            return;
        }
        if (job.task === 'hash') work = hashFile(job, report);
        else if (job.task === 'page') work = listPage(job);
        else work = runEngine(job, report);
    } catch (e) {
        work = Promise.reject(e);
    }
    work.then(report, function (e) { report({ type: 'failed', message: String(e && e.message || e) }); });
};
