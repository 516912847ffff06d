// The worker: runs the engine's programs on the files the page chose, and
// hashes a file. It moves bytes only: the files come in by File.slice
// blocks (WORKERFS, read with FileReaderSync), and what a program writes
// (PATCH.CFG, the new file) leaves as Blobs, so that no file is ever held
// whole in memory. Every run gets a fresh instance of the engine.
'use strict';

var BLOCK = 1024 * 1024;     // bytes hashed at a time, and collected before they become a Blob
var PIECE = 4096;            // a written block is compared with the original by pieces this long
var GROUP = 512;             // Blob parts gathered into one Blob, so that no list grows long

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

// Bytes written in order, kept in a buffer of BLOCK bytes between Blobs.
function ByteSink() {
    this.out = new BlobCollector();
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
ByteSink.prototype.blob = function () {
    this.flush();
    return this.out.blob();
};

// The new file, as the applier writes it from the front: every piece that
// holds what the original holds there becomes a slice of the original, so
// that only the changed pieces are copied.
function PatchedFile(original, readOriginal) {
    this.original = original;
    this.readOriginal = readOriginal;  // (position, length) -> Uint8Array of the original's bytes there
    this.position = 0;
    this.sameFrom = -1;  // where the current run of unchanged pieces starts, or -1
    this.changed = new ByteSink();
    this.out = new BlobCollector();
}
PatchedFile.prototype.write = function (bytes) {
    var old = this.readOriginal(this.position, bytes.length);
    for (var at = 0; at < bytes.length; at += PIECE) {
        var end = Math.min(at + PIECE, bytes.length);
        if (end <= old.length && sameBytes(bytes, old, at, end)) {
            if (this.sameFrom < 0) {
                this.changed.flush();
                this.moveChanged();
                this.sameFrom = this.position + at;
            }
        } else {
            this.endSame(this.position + at);
            this.changed.write(bytes.subarray(at, end));
        }
    }
    this.position += bytes.length;
};
PatchedFile.prototype.endSame = function (at) {
    if (this.sameFrom >= 0) this.out.add(this.original.slice(this.sameFrom, at));
    this.sameFrom = -1;
};
PatchedFile.prototype.moveChanged = function () {
    if (this.changed.out.groups.length || this.changed.out.parts.length) this.out.add(this.changed.out.blob());
    this.changed.out = new BlobCollector();
};
PatchedFile.prototype.blob = function () {
    this.endSame(this.position);
    this.changed.flush();
    this.moveChanged();
    return this.out.blob();
};

function sameBytes(a, b, from, to) {
    var i = from;
    if (a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0) {
        var words = (to - from) >> 2;
        var wa = new Int32Array(a.buffer, a.byteOffset + from, words);
        var wb = new Int32Array(b.buffer, b.byteOffset + from, words);
        for (var k = 0; k < words; k++) if (wa[k] !== wb[k]) return false;
        i = from + words * 4;
    }
    for (; i < to; i++) if (a[i] !== b[i]) return false;
    return true;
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
    var lastRead = { file: null, position: -1, bytes: null };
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

    function readOriginal(position, length) {
        var original = job.files.original;
        if (lastRead.file === original && lastRead.position === position && lastRead.bytes.length >= length)
            return lastRead.bytes;
        return new Uint8Array(reader.readAsArrayBuffer(original.slice(position, position + length)));
    }

    function setUp(Module) {
        var FS = Module.FS;
        var WORKERFS = FS.filesystems.WORKERFS;
        WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
            var file = stream.node.contents;
            if (position >= file.size) return 0;
            var bytes;
            try {
                bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + length)));
            } catch (e) {
                // A file changed or gone since it was chosen.
                throw new FS.ErrnoError(EIO);
            }
            buffer.set(bytes, offset);
            lastRead = { file: file, position: position, bytes: bytes };
            done += bytes.length;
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
            patchSink = new ByteSink();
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
        if (patchSink !== null && result.status === 0) result.download = patchSink.blob();
        if (finished !== null && result.status === 0) {
            result.download = finished;
            result.downloadName = finishedName;
        }
        result.memory = Module.HEAP8.buffer.byteLength;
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

// The SHA-256 of a file, BLOCK bytes at a time.
function hashFile(file, report) {
    var reader = new FileReaderSync();
    var hash = sha256.create();
    var lastReport = 0;
    for (var at = 0; at < file.size; at += BLOCK) {
        hash.update(reader.readAsArrayBuffer(file.slice(at, at + BLOCK)));
        var now = Date.now();
        if (now - lastReport > 100) {
            lastReport = now;
            report({ type: 'progress', done: at, total: file.size });
        }
    }
    return { type: 'hash', hex: hash.hex() };
}

self.onmessage = function (event) {
    var job = event.data;
    function report(message) {
        message.id = job.id;
        self.postMessage(message);
    }
    var work;
    try {
        if (job.task === 'hash') work = Promise.resolve(hashFile(job.file, report));
        else if (job.task === 'page') work = listPage(job);
        else work = runEngine(job, report);
    } catch (e) {
        work = Promise.reject(e);
    }
    work.then(report, function (e) { report({ type: 'failed', message: String(e && e.message || e) }); });
};
