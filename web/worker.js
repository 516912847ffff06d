// The worker: runs the engine's programs on the files the page chose, and
// hashes a file. It moves bytes only: the files come in by File.slice
// blocks (WORKERFS, read with FileReaderSync), and what a program writes
// (PATCH.CFG, the new file) leaves as Blobs, so that no file is ever held
// whole in memory. Every run gets a fresh instance of the engine.
'use strict';

var BLOCK = 1024 * 1024;     // bytes hashed at a time, and collected before they become a Blob
var FIRST_READ = 64 * 1024;  // the least read where the reads jump: it costs what 4 KiB does
var READ_THROUGH = 1024 * 1024;  // a gap read through rather than jumped: a read costs about as much
var GROUP = 512;             // Blob parts gathered into one Blob, so that no list grows long
var WINDOW = 8 * 1024 * 1024;  // the most read ahead of each file
var COLLECT_AFTER = 8 * 1024 * 1024;  // bytes read between forced collections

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
    if (this.used > 0) this.out.add(new Blob([this.buffer.subarray(0, this.used)]));
    this.used = 0;
};

// The new file, as the applier makes it here: a clone of the original
// (clone_into) into which it writes the changed pieces, from the front. It
// becomes a Blob of slices of the original, which are not copied, with
// copies of the written pieces in their places; so it holds no more than
// the pieces that change, and the short gaps between them. Each part costs
// the browser a call and memory of its own: a slice of the original about
// 0.5 ms and a few KiB, more than a copy of a gap of JOIN bytes costs. A
// gap shorter than that is read (`read(position, length)`, the bytes or
// null) and copied with the pieces around it, so that a dense patch makes
// a few large copies, not two parts for each piece. The copies are
// gathered in a buffer of BLOCK bytes and go into the Blob of a group of
// parts with the slices around them, in one call.
var JOIN = 8 * 1024;
function ClonedFile(original, read) {
    this.original = original;
    this.read = read;
    this.groups = [];
    this.parts = [];
    this.data = new Uint8Array(BLOCK);
    this.used = 0;     // bytes in `data`
    this.runFrom = 0;  // where in `data` the run being written starts
    this.end = 0;      // how much of the new file the parts hold
}
// False for a write behind another, which this file cannot take, or for a
// gap that cannot be read.
ClonedFile.prototype.write = function (position, bytes) {
    if (position < this.end) return false;
    if (position - this.end >= JOIN) {
        this.endRun();
        this.parts.push(this.original.slice(this.end, position));
    } else if (position > this.end) {
        var gap = this.read(this.end, position - this.end);
        if (gap === null || gap.length !== position - this.end) return false;
        this.copy(gap);
    }
    this.copy(bytes);
    this.end = position + bytes.length;
    return true;
};
ClonedFile.prototype.copy = function (bytes) {
    for (var at = 0; at < bytes.length;) {
        var n = Math.min(bytes.length - at, BLOCK - this.used);
        this.data.set(bytes.subarray(at, at + n), this.used);
        this.used += n;
        at += n;
        if (this.used === BLOCK) this.endGroup();
    }
};
ClonedFile.prototype.endRun = function () {
    if (this.used > this.runFrom) this.parts.push(this.data.subarray(this.runFrom, this.used));
    this.runFrom = this.used;
    if (this.parts.length >= GROUP) this.endGroup();
};
// The Blob copies the bytes that the parts view: `data` is free again.
ClonedFile.prototype.endGroup = function () {
    if (this.used > this.runFrom) this.parts.push(this.data.subarray(this.runFrom, this.used));
    if (this.parts.length > 0) this.groups.push(new Blob(this.parts));
    this.parts = [];
    this.used = 0;
    this.runFrom = 0;
};
ClonedFile.prototype.blob = function () {
    this.endRun();
    if (this.end < this.original.size) this.parts.push(this.original.slice(this.end));
    this.endGroup();
    return new Blob(this.groups, { type: 'application/octet-stream' });
};

// The pieces of the original that an apply reads, kept for its second
// pass over them, in slabs of BLOCK bytes. The pieces are dropped as the
// applier writes them, in order, and a slab's memory is given back as
// soon as it holds no piece, not when the collector gets to it.
var PIECE = 4096;  // the applier's piece, apply_piece_size
function PieceStore() {
    this.where = new Map();  // piece index -> { slab, at, length }
    this.slab = null;
}
PieceStore.prototype.get = function (index) {
    var place = this.where.get(index);
    return place === undefined ? null : place.slab.bytes.subarray(place.at, place.at + place.length);
};
PieceStore.prototype.keep = function (index, bytes) {
    if (this.slab === null || this.slab.used + bytes.length > BLOCK)
        this.slab = { bytes: new Uint8Array(BLOCK), used: 0, pieces: 0 };
    this.slab.bytes.set(bytes, this.slab.used);
    this.where.set(index, { slab: this.slab, at: this.slab.used, length: bytes.length });
    this.slab.used += bytes.length;
    this.slab.pieces++;
    return this.get(index);
};
PieceStore.prototype.drop = function (from, to) {
    for (var index = Math.floor(from / PIECE); index * PIECE < to; index++) {
        var place = this.where.get(index);
        if (place === undefined) continue;
        this.where.delete(index);
        if (--place.slab.pieces === 0 && place.slab !== this.slab) free(place.slab.bytes);
    }
};

// Gives the memory of an array's buffer back at once, where the browser
// can: the array is empty from then on.
function free(bytes) {
    if (bytes.buffer.transfer && !bytes.buffer.detached && bytes.buffer.byteLength > 0) bytes.buffer.transfer(0);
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
    var strip = [];  // the folders to take out of the messages
    function argument(name) {
        if (job.program !== 'brenvold-apply' || name.charAt(0) !== '-') return name;
        strip.push('/run/');
        return '/run/' + name;
    }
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
    // File.slice costs about the same for a few KiB and for a few MiB: a
    // gap of less than READ_THROUGH is read through, a longer one jumped.
    var windows = [];
    var uncollected = 0;
    function windowOf(file) {
        for (var i = 0; i < windows.length; i++)
            if (windows[i].file === file) return windows[i];
        windows.push({ file: file, start: 0, bytes: new Uint8Array(0), ahead: 0 });
        return windows[windows.length - 1];
    }
    function readAt(file, position, length) {
        var w = windowOf(file);
        var end = Math.min(position + length, file.size);
        var windowEnd = w.start + w.bytes.length;
        if (position < w.start || end > windowEnd) {
            var onward = position >= w.start && position <= windowEnd + READ_THROUGH;
            var from = onward ? Math.min(position, windowEnd) : position;
            w.ahead = onward ? Math.min(2 * w.ahead, WINDOW) : FIRST_READ;
            var size = Math.max(end - from, w.ahead);
            try {
                w.bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(from, from + size)));
            } catch (e) {
                w.bytes = new Uint8Array(0);
                return null;  // a file changed or gone since it was chosen
            }
            w.start = from;
            w.ahead = Math.max(w.ahead, length);
            done += w.bytes.length;
            uncollected += w.bytes.length;
            if (uncollected >= COLLECT_AFTER) {
                collectSoon();
                uncollected = 0;
            }
        }
        return w.bytes.subarray(position - w.start, end - w.start);
    }
    // An apply reads the pieces of the original that hold an offset twice,
    // in the same order: once to count what fits, once to write them.
    // Each is read once, and kept for the second pass: a chosen File's
    // reads give the bytes it held when it was chosen, or fail, so that a
    // read again could only give the same bytes; and the run reads the
    // original once more at its end, which fails if it changed. A read
    // ends at its piece's end, so that the pieces kept are those that
    // change, and no more.
    var store = job.keepReads ? new PieceStore() : null;
    function readEngine(file, position, length) {
        if (store === null || file !== job.files.original) return readAt(file, position, length);
        var index = Math.floor(position / PIECE), start = index * PIECE;
        var piece = store.get(index);
        if (piece === null) {
            piece = readAt(file, start, PIECE);
            if (piece === null) return null;
            piece = store.keep(index, piece);
        }
        return piece.subarray(position - start, Math.min(position - start + length, piece.length));
    }

    function setUp(Module) {
        var FS = Module.FS;
        var WORKERFS = FS.filesystems.WORKERFS;
        WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
            var file = stream.node.contents;
            if (position >= file.size) return 0;
            var bytes = readEngine(file, position, length);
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
        // as the user knows it, where the name is free: PATCH.CFG is the
        // maker's output, a typed name the applier's, and two chosen files
        // may share a name. A file that cannot have its name there is
        // given by its folder, which the page takes out of the messages.
        // The applier takes a name that begins with "-" for an option: it
        // is given by the run's folder too.
        FS.mkdir('/chosen');
        FS.mkdir('/run');
        var taken = {};
        if (job.program === 'brenvold') taken['PATCH.CFG'] = true;
        job.args.forEach(function (a) { if (a.name !== undefined) taken[a.name] = true; });
        Object.keys(job.files).forEach(function (key) {
            var file = job.files[key];
            FS.mkdir('/chosen/' + key);
            FS.mount(WORKERFS, { blobs: [{ name: file.name, data: file }] }, '/chosen/' + key);
            var path = '/chosen/' + key + '/' + file.name;
            if (!taken[file.name]) {
                taken[file.name] = true;
                FS.symlink(path, '/run/' + file.name);
                names[key] = argument(file.name);
            } else {
                names[key] = path;
                strip.push('/chosen/' + key + '/');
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
                // The engine's heap comes as an Int8Array: viewed as bytes.
                write: function (stream, buffer, offset, length, position) {
                    if (!write(position, new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length)))
                        throw new FS.ErrnoError(EIO);
                    return length;
                },
                llseek: function (stream, offset, whence) {
                    if (whence === 0) return offset;
                    if (whence === 1) return stream.position + offset;
                    throw new FS.ErrnoError(EIO);
                },
            });
            FS.mkdev(path, id);
        }
        if (job.program === 'brenvold' && !FS.analyzePath('/run/PATCH.CFG').exists) {
            patchSink = new ByteSink(new BlobCollector());
            var patchLength = 0;
            // The header holds the original's name as given: one given by
            // its folder (a file named PATCH.CFG) has its own name put back.
            var header = null;
            if (names.original !== job.files.original.name) {
                header = new Uint8Array(13);
                header.set(new TextEncoder().encode(job.files.original.name).subarray(0, 13));
            }
            device('/run/PATCH.CFG', function (position, bytes) {
                if (position !== patchLength) return false;
                if (header !== null && position < header.length) {
                    bytes = bytes.slice();
                    bytes.set(header.subarray(position, Math.min(header.length, position + bytes.length)));
                }
                patchSink.write(bytes);
                patchLength += bytes.length;
                return true;
            });
        }
        // The new file: nothing but a clone of the original, into which
        // the applier writes the changed pieces.
        device('/dev/brenvold-temp', function (position, bytes) {
            if (store !== null) store.drop(position, position + bytes.length);
            return temp !== null && temp.write(position, bytes);
        });
        Module.onTempCloned = function () {
            temp = new ClonedFile(job.files.original, function (position, length) {
                return readAt(job.files.original, position, length);
            });
        };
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
        var args = job.args.map(function (a) {
            return typeof a === 'string' ? a : a.name !== undefined ? argument(a.name) : names[a.file];
        });
        var files = {};
        Object.keys(job.files).forEach(function (key) { files[key] = job.files[key].name; });
        var result = { type: 'done', program: job.program, args: args, files: files,
                       strip: strip.filter(function (p, i) { return strip.indexOf(p) === i; }) };
        Module.callMain(args);
        result.status = status === null ? 0 : status;
        // A chosen file changed since it was chosen fails every read from
        // then on, the new file's slices of it too: one more read tells.
        result.changed = Object.keys(job.files).filter(function (key) {
            try {
                reader.readAsArrayBuffer(job.files[key].slice(0, 1));
                return false;
            } catch (e) {
                return true;
            }
        });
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
        // What the run read is given back now, not when the collector of
        // an idle worker gets to it.
        windows.forEach(function (w) { free(w.bytes); });
        if (store !== null) store.where.forEach(function (place) { free(place.slab.bytes); });
        collectSoon();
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

// hash-wasm's SHA-256 in WebAssembly: an instance of its own for each
// file, as two files' hashes may go on side by side.
function hashFile(job, report) {
    var reader = job.file.stream().getReader({ mode: 'byob' });
    var buffer = new ArrayBuffer(BLOCK);
    var at = 0, lastReport = 0, hash = null;
    function step() {
        if (droppedHashes[job.id]) {
            delete droppedHashes[job.id];
            reader.cancel();
            return { type: 'dropped' };
        }
        return reader.read(new Uint8Array(buffer)).then(function (read) {
            if (read.done) return { type: 'hash', hex: hash.digest('hex') };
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
    return hashwasm.createSHA256().then(function (created) {
        hash = created;
        hash.init();
        return step();
    });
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
