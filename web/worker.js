// The worker: runs the engine's programs on the files the page chose, and
// hashes a file. It moves bytes only: the files come in by File.slice
// blocks (WORKERFS, read with FileReaderSync), and what a program writes
// (PATCH.CFG, the new file) leaves as Blobs, so that no file is ever held
// whole in memory. Every run gets a fresh instance of the engine.
'use strict';

var BLOCK = 1024 * 1024;     // bytes hashed at a time, and collected before they become a Blob
var FIRST_READ = 16 * 1024;  // the least read: it costs what 4 KiB does
var NEAR_READ = 512 * 1024;   // reads nearer than this on average grow the window
var FAR_READ = 2 * 1024 * 1024;  // the most a gap counts for in that average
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

// The new file to be downloaded, where the page cannot save it to a
// folder (KeptFile): a clone of the original (clone_into) into which the
// applier writes the changed pieces, from the front. It becomes a Blob of
// slices of the original, which are not copied, with copies of the
// written pieces in their places. Each part costs the browser a call and
// memory of its own: a slice of the original 0.1-0.2 ms, more than a copy
// of a gap of tens of KiB costs. A gap shorter than JOIN is read
// (`read(position, length)`, the bytes or null) and copied with the pieces
// around it, so that a dense patch makes a few large copies, not two parts
// for each piece; one shorter than NEAR too, while the gaps so copied hold
// less than `nearBudget` bytes in all. So it holds no more than the pieces
// that change, gaps no longer than them, and `nearBudget` bytes. The
// copies are gathered in a buffer of BLOCK bytes and go into the Blob of a
// group of parts with the slices around them, in one call.
var JOIN = 8 * 1024, NEAR = 32 * 1024, NEAR_BUDGET = 64 * 1024 * 1024;
function ClonedFile(original, read, nearBudget) {
    this.original = original;
    this.read = read;
    this.nearLeft = nearBudget;  // bytes of gaps shorter than NEAR that may still be copied
    this.slices = 0;   // slices of the original taken, for the bench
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
    var gap = position - this.end;
    var copied = gap < JOIN || (gap < NEAR && gap <= this.nearLeft);
    if (!copied) {
        this.endRun();
        this.parts.push(this.original.slice(this.end, position));
        this.slices++;
    } else if (gap > 0) {
        var between = this.read(this.end, gap);
        if (between === null || between.length !== gap) return false;
        if (gap >= JOIN) this.nearLeft -= gap;
        this.copy(between);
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
    if (this.end < this.original.size) {
        this.parts.push(this.original.slice(this.end));
        this.slices++;
    }
    this.endGroup();
    return new Blob(this.groups, { type: 'application/octet-stream' });
};

// The new file of an apply, where the page saves it to a folder itself:
// kept here, until the page saves or drops it, as the pieces the applier
// wrote, in order, copied into slabs of BLOCK bytes; the rest of it is the
// original's. So it holds the changed pieces and nothing more, not even a
// slice of the original: the save reads the original once, as a stream,
// and puts the pieces into it (saveKept).
function KeptFile(original, pool) {
    this.original = original;
    this.pool = pool;
    this.size = original.size;
    this.runs = [];    // { position, bytes }, in order, none side by side in a slab
    this.slab = null;
    this.slabs = 0;    // slabs taken, for the tests and the bench
    this.used = 0;     // bytes of `slab` taken
    this.end = 0;      // the end of the last write
}
// False for a write behind another, which this file cannot take.
KeptFile.prototype.write = function (position, bytes) {
    if (position < this.end) return false;
    for (var at = 0; at < bytes.length;) {
        if (this.slab === null || this.used === BLOCK) {
            this.slab = this.pool.take();
            this.used = 0;
            this.slabs++;
        }
        var n = Math.min(bytes.length - at, BLOCK - this.used);
        this.slab.set(bytes.subarray(at, at + n), this.used);
        var last = this.runs.length > 0 ? this.runs[this.runs.length - 1] : null;
        if (last !== null && last.position + last.bytes.length === position + at &&
            last.bytes.buffer === this.slab.buffer && last.bytes.byteOffset + last.bytes.length === this.used)
            last.bytes = this.slab.subarray(last.bytes.byteOffset, this.used + n);
        else
            this.runs.push({ position: position + at, bytes: this.slab.subarray(this.used, this.used + n) });
        this.used += n;
        at += n;
    }
    this.end = position + bytes.length;
    return true;
};
// Puts the pieces written into `bytes`, the new file's bytes at `from`,
// which held the original's; `next` is the first run not yet wholly put,
// which it returns for the chunk after.
KeptFile.prototype.put = function (bytes, from, next) {
    var to = from + bytes.length;
    for (var i = next; i < this.runs.length && this.runs[i].position < to; i++) {
        var run = this.runs[i], end = run.position + run.bytes.length;
        var start = Math.max(run.position, from), stop = Math.min(end, to);
        if (stop > start) bytes.set(run.bytes.subarray(start - run.position, stop - run.position), start - from);
        if (end > to) return i;
    }
    return i;
};
// The slabs are given back now.
KeptFile.prototype.release = function () {
    this.runs.forEach(function (run) { free(run.bytes); });
    this.runs = [];
};

// The pieces of the original that an apply reads, kept for its second
// pass over them, in slabs of BLOCK bytes. The pieces are dropped as the
// applier writes them, in order, and a slab's memory is given back as
// soon as it holds no piece, not when the collector gets to it.
var PIECE = 4096;  // the applier's piece, apply_piece_size
function PieceStore(pool) {
    this.pool = pool;
    this.where = new Map();  // piece index -> { slab, bytes }, bytes its place in the slab
    this.slab = null;
    this.slabs = 0;  // slabs not given back
    this.most = 0;   // the most slabs held at once, for the tests and the bench
}
PieceStore.prototype.get = function (index) {
    var place = this.where.get(index);
    return place === undefined ? null : place.bytes;
};
PieceStore.prototype.keep = function (index, bytes) {
    if (this.slab === null || this.slab.used + bytes.length > BLOCK) {
        if (this.slab !== null && this.slab.pieces === 0) {
            this.pool.give(this.slab.bytes);
            this.slabs--;
        }
        this.slab = { bytes: this.pool.take(), used: 0, pieces: 0 };
        this.most = Math.max(this.most, ++this.slabs);
    }
    var kept = this.slab.bytes.subarray(this.slab.used, this.slab.used + bytes.length);
    kept.set(bytes);
    this.where.set(index, { slab: this.slab, bytes: kept });
    this.slab.used += bytes.length;
    this.slab.pieces++;
    return kept;
};
PieceStore.prototype.drop = function (from, to) {
    for (var index = Math.floor(from / PIECE); index * PIECE < to; index++) {
        var place = this.where.get(index);
        if (place === undefined) continue;
        this.where.delete(index);
        if (--place.slab.pieces === 0 && place.slab !== this.slab) {
            this.pool.give(place.slab.bytes);
            this.slabs--;
        }
    }
};

// The slabs of BLOCK bytes that an apply keeps pieces in. One that the
// original's pieces need no more goes to the new file's, not back to the
// browser: a fresh slab costs the browser a fault for each of its pages,
// which on a dense patch took as long as the reads. At most SPARE are
// kept unused.
var SPARE = 2;
function SlabPool() {
    this.spare = [];
}
SlabPool.prototype.take = function () {
    return this.spare.length > 0 ? this.spare.pop() : new Uint8Array(BLOCK);
};
SlabPool.prototype.give = function (bytes) {
    if (this.spare.length < SPARE) this.spare.push(bytes);
    else free(bytes);
};
SlabPool.prototype.release = function () {
    this.spare.forEach(free);
    this.spare = [];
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

// What a program prints, standard output and error as one: its first HEAD
// bytes and its last TAIL, so that a long listing holds no more.
var HEAD = 256 * 1024, TAIL = 4096;
function OutputCapture() {
    this.head = [];
    this.tail = [];
    this.count = 0;
}
OutputCapture.prototype.put = function (byte) {
    this.count++;
    if (this.head.length < HEAD) this.head.push(byte);
    else {
        this.tail.push(byte);
        if (this.tail.length > 2 * TAIL) this.tail = this.tail.slice(-TAIL);
    }
};
OutputCapture.prototype.bytes = function () {
    return new Uint8Array(this.head.concat(this.count > HEAD ? this.tail.slice(-TAIL) : []));
};
// How many bytes in the middle are left out.
OutputCapture.prototype.cut = function () {
    return this.count > HEAD ? this.count - HEAD - Math.min(this.tail.length, TAIL) : 0;
};

// The names a run gives its program. A name the applier would take for an
// option (one that begins with "-") is given by the run's folder, and a
// file that cannot have its own name there by the folder it is mounted
// in: `strip` holds the folders that the page takes out of the messages.
function RunNames(program) {
    this.program = program;
    this.files = {};  // key -> the argument naming that chosen file
    this.strip = [];
}
RunNames.prototype.argument = function (name) {
    if (this.program !== 'brenvold-apply' || name.charAt(0) !== '-') return name;
    if (this.strip.indexOf('/run/') < 0) this.strip.push('/run/');
    return '/run/' + name;
};
// job.args: a string as it is, { file: key } for a chosen file, { name }
// for a typed name.
RunNames.prototype.args = function (args) {
    var names = this;
    return args.map(function (a) {
        return typeof a === 'string' ? a : a.name !== undefined ? names.argument(a.name) : names.files[a.file];
    });
};

// An input of the maker, which reads both from front to back: read as
// its stream (the ordinary reader), at a stream's pace, faster here than
// File.slice reads. A worker reads a stream only asynchronously:
// the engine's read waits (web/engine_library.js) when the bytes it asks
// for have not come, and meanwhile the stream is read until it holds them
// and STREAM_AHEAD more, so that the run waits once in many reads. Its
// bytes are given in order, from `position`; a read elsewhere goes through
// File.slice. A stream that fails, as one of a file changed since it was
// chosen does, or that ends short fails the reads from there, as File.slice
// would. One that gives nothing for `stall` ms ends the run: `stalled`
// gets the message. Each chunk is garbage once copied, which the collector
// is made to take after every COLLECT_AFTER bytes, as in a save.
var STREAM_AHEAD = 4 * 1024 * 1024;
var STREAM_WORDS = { original: 'The original file', new: 'The new file' };
function StreamedInput(file, reader, stall, words, stalled) {
    this.file = file;
    this.reader = reader;
    this.stall = stall;
    this.words = words;  // what the message calls the file: "The original file"
    this.stalled = stalled;
    this.chunks = [];    // the chunks read and not yet given whole
    this.at = 0;         // how much of the first one is given
    this.held = 0;       // bytes in the chunks
    this.most = 0;       // the most held at once, for the accounting
    this.position = 0;   // the file's position of the next byte to give
    this.ended = false;  // read to its end, or failed
    this.uncollected = 0;
}
// A promise that the bytes at `position`, up to length of them, are
// there or never will be; null when that is so already.
StreamedInput.prototype.wait = function (length) {
    var self = this, left = this.file.size - this.position;
    if (this.ended || this.held - this.at >= Math.min(length, left)) return null;
    var enough = Math.min(left, length + STREAM_AHEAD), stalled = false;
    function more() {
        if (self.held - self.at >= enough) return null;
        return readWithin(self.reader, self.stall, function (seconds) {
            stalled = true;
            return self.words + ' gave no bytes for ' + seconds + ' s: the make stopped. Try again.';
        }).then(function (read) {
            if (read.done) {
                self.ended = true;
                return null;
            }
            self.chunks.push(read.value);
            self.held += read.value.length;
            self.most = Math.max(self.most, self.held);
            return more();
        }, function (e) {
            self.ended = true;
            if (!stalled) return null;
            self.stalled(e);
            return new Promise(function () {});  // the run is over, never resumed
        });
    }
    return more();
};
// Copies the next bytes, up to length of them, into buffer at offset;
// how many, or -1 when there are none where the file has more.
StreamedInput.prototype.take = function (buffer, offset, length) {
    var bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length), given = 0;
    while (given < length && this.chunks.length > 0) {
        var chunk = this.chunks[0], n = Math.min(length - given, chunk.length - this.at);
        bytes.set(chunk.subarray(this.at, this.at + n), given);
        given += n;
        this.at += n;
        if (this.at === chunk.length) {
            this.chunks.shift();
            this.held -= chunk.length;
            this.at = 0;
            this.uncollected += chunk.length;
            if (this.uncollected >= COLLECT_AFTER) {
                collectSoon();
                this.uncollected = 0;
            }
        }
    }
    this.position += given;
    return given === 0 && length > 0 && this.position < this.file.size ? -1 : given;
};
StreamedInput.prototype.release = function () {
    this.reader.cancel().catch(function () {});
    this.chunks = [];
    this.held = this.at = 0;
};

// The reads of one run. Each read of File.slice costs about 0.6 ms, and
// each MiB read about 2 ms more (1.2 ms in reads of 8 MiB): reading
// through 512 KiB (NEAR_READ) costs what one more read does. So a read
// starts where the bytes asked for start, and never reads through a gap.
// How far it reads ahead follows how far apart the reads of the file come,
// on average over the last few (`spacing`, each gap past the last read's
// end, up to 2 MiB): nearer than NEAR_READ, reading ahead pays, and each
// read is twice the last, up to WINDOW bytes; farther, each is half the
// last, down to FIRST_READ. So entries far apart are each one short read,
// and close ones, or a file read from end to end, a few long reads. A
// window's memory is given back as soon as the next one is read, not when
// the collector gets to it: what it held has been copied by then; the
// forced collections (collectSoon) then have less to do.
//
// An apply (keepPieces) reads the pieces of the original that hold an
// offset twice, in the same order: once to count what fits, once to write
// them. Each is read once, and kept for the second pass: a chosen File's
// reads give the bytes it held when it was chosen, or fail, so that a read
// again could only give the same bytes; and the run reads the original
// once more at its end, which fails if it changed. A read ends at its
// piece's end, so that the pieces kept are those that change, and no more.
function ReadAhead(original, keepPieces) {
    this.reader = new FileReaderSync();
    this.windows = [];
    this.done = 0;         // bytes read, for the progress
    this.count = 0;        // reads of the files, for the bench
    this.reading = 0;      // milliseconds spent in them, for the bench
    this.uncollected = 0;  // bytes read since the last forced collection
    this.original = original;
    this.pool = new SlabPool();
    this.store = keepPieces ? new PieceStore(this.pool) : null;
    this.streams = new Map();  // node of a file mounted -> its StreamedInput
    this.stalled = null;       // called with the error of a stream that stalled
}
// The stream of the file mounted at `node` that gives the bytes at
// `position`, if any.
ReadAhead.prototype.streamAt = function (node, position) {
    var streamed = this.streams.get(node);
    return streamed !== undefined && streamed.position === position && position < streamed.file.size ? streamed : null;
};
// A promise that a read of the engine's can be made, or null when it can
// be made now.
ReadAhead.prototype.waits = function (node, position, length) {
    var streamed = this.streamAt(node, position), waited = streamed === null ? null : streamed.wait(length);
    if (waited === null) return null;
    var reads = this, began = performance.now();
    this.count++;
    return waited.then(function () { reads.reading += performance.now() - began; });
};
ReadAhead.prototype.windowOf = function (file) {
    for (var i = 0; i < this.windows.length; i++)
        if (this.windows[i].file === file) return this.windows[i];
    this.windows.push({ file: file, start: 0, bytes: new Uint8Array(0), ahead: 0, spacing: 0 });
    return this.windows[this.windows.length - 1];
};
// The bytes at position, up to length of them; null when the file
// changed or went since it was chosen.
ReadAhead.prototype.readAt = function (file, position, length) {
    var w = this.windowOf(file);
    var end = Math.min(position + length, file.size);
    var windowEnd = w.start + w.bytes.length;
    if (position < w.start || end > windowEnd) {
        var gap = position < w.start ? FAR_READ : Math.min(Math.max(position - windowEnd, 0), FAR_READ);
        w.spacing = (3 * w.spacing + gap) / 4;
        w.ahead = w.spacing < NEAR_READ ? Math.min(Math.max(2 * w.ahead, FIRST_READ), WINDOW) :
            Math.max(w.ahead / 2, FIRST_READ);
        var from = position, size = Math.max(end - from, w.ahead);
        free(w.bytes);
        var began = performance.now();
        try {
            w.bytes = new Uint8Array(this.reader.readAsArrayBuffer(file.slice(from, from + size)));
        } catch (e) {
            w.bytes = new Uint8Array(0);
            return null;
        } finally {
            this.reading += performance.now() - began;
        }
        w.start = from;
        this.count++;
        w.ahead = Math.max(w.ahead, length);
        this.done += w.bytes.length;
        this.uncollected += w.bytes.length;
        if (this.uncollected >= COLLECT_AFTER) {
            collectSoon();
            this.uncollected = 0;
        }
    }
    return w.bytes.subarray(position - w.start, end - w.start);
};
// What the engine reads: through the pieces kept, for the original of an
// apply.
ReadAhead.prototype.read = function (file, position, length) {
    if (this.store === null || file !== this.original) return this.readAt(file, position, length);
    var index = Math.floor(position / PIECE), start = index * PIECE;
    var piece = this.store.get(index);
    if (piece === null) {
        piece = this.readAt(file, start, PIECE);
        if (piece === null) return null;
        piece = this.store.keep(index, piece);
    }
    return piece.subarray(position - start, Math.min(position - start + length, piece.length));
};
// The pieces written are needed no more.
ReadAhead.prototype.written = function (from, to) {
    if (this.store !== null) this.store.drop(from, to);
};
// A chosen file changed since it was chosen fails every read from then
// on, the new file's slices of it too: one more read tells.
ReadAhead.prototype.changed = function (file) {
    try {
        this.reader.readAsArrayBuffer(file.slice(0, 1));
        return false;
    } catch (e) {
        return true;
    }
};
// The maker's inputs, read as streams: the file mounted at `node`.
ReadAhead.prototype.stream = function (node, file, job, words) {
    var reads = this, reader = readerOf(file, job);
    reading.add(reader);
    this.streams.set(node, new StreamedInput(file, reader, job.readStall || READ_STALL, words, function (e) {
        reads.stalled(e);
    }));
};
// The most the windows hold, and the streams held.
ReadAhead.prototype.reserved = function () {
    var most = 0;
    this.streams.forEach(function (streamed) { most += streamed.most; });
    return this.windows.length * WINDOW + most;
};
// What the run read is given back now, not when the collector of an idle
// worker gets to it.
ReadAhead.prototype.release = function () {
    this.windows.forEach(function (w) { free(w.bytes); });
    this.streams.forEach(function (streamed) {
        streamed.release();
        reading.delete(streamed.reader);
    });
    if (this.store !== null) this.store.where.forEach(function (place) { free(place.slab.bytes); });
    this.pool.release();
    collectSoon();
};

// Each chosen file in a folder of its own, read through `reads`; the run's
// folder names it as the user knows it, where the name is free: PATCH.CFG
// is the maker's output, a typed name the applier's, and two chosen files
// may share a name. A file that cannot have its name there is given by its
// folder. The progress goes to `progress` as the files are read.
function mountChosen(FS, job, names, reads, progress) {
    var WORKERFS = FS.filesystems.WORKERFS;
    WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
        var file = stream.node.contents;
        if (position >= file.size) return 0;
        var streamed = reads.streamAt(stream.node, position);
        if (streamed !== null) {
            var given = streamed.take(buffer, offset, length);
            if (given < 0) throw new FS.ErrnoError(EIO);
            reads.done += given;
            progress();
            return given;
        }
        var bytes = reads.read(file, position, length);
        if (bytes === null) throw new FS.ErrnoError(EIO);
        buffer.set(bytes, offset);
        progress();
        return bytes.length;
    };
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
        if (job.program === 'brenvold') reads.stream(FS.lookupPath(path).node, file, job, STREAM_WORDS[key]);
        if (!taken[file.name]) {
            taken[file.name] = true;
            FS.symlink(path, '/run/' + file.name);
            names.files[key] = names.argument(file.name);
        } else {
            names.files[key] = path;
            names.strip.push('/chosen/' + key + '/');
        }
    });
    FS.chdir('/run');
}

// A device at path that takes writes only: write(position, bytes) says
// whether it took them.
function writeDevice(FS, major, path, write) {
    var id = FS.makedev(major, 0);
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

// The files a program writes, as devices that collect them: PATCH.CFG of
// the maker, and the applier's new file, nothing but a clone of the
// original into which it writes the changed pieces, kept to be saved
// (job.keepNew) or made a Blob. They come from the object returned, once
// the program has ended.
function makeDevices(Module, job, names, reads) {
    var FS = Module.FS;
    var made = { patch: null, temp: null, finished: null, finishedName: null, slices: 0 };
    if (job.program === 'brenvold' && !FS.analyzePath('/run/PATCH.CFG').exists) {
        made.patch = new ByteSink(new BlobCollector());
        var patchLength = 0;
        // The header holds the original's name as given: one given by its
        // folder (a file named PATCH.CFG) has its own name put back.
        var header = null;
        if (names.files.original !== job.files.original.name) {
            header = new Uint8Array(13);
            header.set(new TextEncoder().encode(job.files.original.name).subarray(0, 13));
        }
        writeDevice(FS, 64, '/run/PATCH.CFG', function (position, bytes) {
            if (position !== patchLength) return false;
            if (header !== null && position < header.length) {
                bytes = bytes.slice();
                bytes.set(header.subarray(position, Math.min(header.length, position + bytes.length)));
            }
            made.patch.write(bytes);
            patchLength += bytes.length;
            return true;
        });
    }
    writeDevice(FS, 65, '/dev/brenvold-temp', function (position, bytes) {
        reads.written(position, position + bytes.length);
        return made.temp !== null && made.temp.write(position, bytes);
    });
    Module.onTempCloned = function () {
        made.temp = job.keepNew ? new KeptFile(job.files.original, reads.pool) :
            new ClonedFile(job.files.original, function (position, length) {
                return reads.readAt(job.files.original, position, length);
            }, job.nearBudget === undefined ? NEAR_BUDGET : job.nearBudget);
    };
    Module.onTempReplaces = function (target) {
        made.finished = made.temp === null ? new Blob([]) : job.keepNew ? made.temp : made.temp.blob();
        if (made.temp instanceof ClonedFile) made.slices = made.temp.slices;
        made.finishedName = target;
        made.temp = null;
    };
    Module.onTempDiscarded = function () { made.temp = null; };
    return made;
}

// The answer to a run: its status, what it printed, which chosen files
// changed since they were chosen, and the file it made, if it ended well.
function runResult(job, Module, status, args, names, output, reads, made) {
    var files = {};
    Object.keys(job.files).forEach(function (key) { files[key] = job.files[key].name; });
    var result = { type: Message.RAN, program: job.program, args: args, files: files, strip: names.strip.slice(),
                   status: status === null ? 0 : status };
    result.changed = Object.keys(job.files).filter(function (key) { return reads.changed(job.files[key]); });
    result.output = output.bytes();
    result.outputCut = output.cut();
    if (made.patch !== null && result.status === 0) {
        made.patch.flush();
        result.download = made.patch.out.blob();
    }
    if (made.finished !== null && result.status === 0) {
        if (made.finished instanceof KeptFile) {
            kept = made.finished;
            result.kept = kept.size;
        } else {
            result.download = made.finished;
        }
        result.downloadName = made.finishedName;
    }
    result.memory = Module.HEAP8.buffer.byteLength;
    result.readAhead = reads.reserved();
    result.piecesKept = reads.store === null ? 0 : reads.store.most * BLOCK;
    result.newKept = kept === null ? 0 : kept.slabs * BLOCK;
    reads.release();
    return result;
}

// The engine's memory, one for every instance the worker makes, cleared
// for each as a fresh one would be. Each memory takes the browser's
// address space for a few GiB until the collector gets to its instance,
// and a worker whose instances were not yet collected failed to make one
// ("Out of memory"). One run at a time uses it: the page starts no task
// while one runs, and a run ended by a stalled stream is never resumed.
var ENGINE_MEMORY = 8 * 1024 * 1024;  // -sINITIAL_MEMORY in web/web.cmake
var memory = null;
function engineMemory() {
    if (memory === null) memory = new WebAssembly.Memory({ initial: ENGINE_MEMORY / 65536, maximum: ENGINE_MEMORY / 65536 });
    else new Uint8Array(memory.buffer).fill(0);
    return memory;
}

// Runs one program of the engine, in a fresh instance. job: { program,
// args, files: { key: File }, keepReads, keepNew }.
function runEngine(job, report) {
    var began = performance.now();
    dropKept();
    var output = new OutputCapture();
    var names = new RunNames(job.program);
    var reads = new ReadAhead(job.files.original, job.keepReads);
    var total = 0, lastReport = 0;
    Object.keys(job.files).forEach(function (key) { total += job.files[key].size; });
    function progress() {
        var now = Date.now();
        if (now - lastReport <= 100) return;
        lastReport = now;
        report({ type: Message.PROGRESS, done: Math.min(reads.done, total), total: total });
    }
    var made = null, status = null;
    // A stream that stalls ends the run, with the message of reads.stalled.
    var stalled = new Promise(function (resolve, reject) { reads.stalled = reject; });
    return BrenvoldEngine({
        wasmMemory: engineMemory(),
        noInitialRun: true,
        thisProgram: job.program,
        stdout: function (byte) { output.put(byte); },
        stderr: function (byte) { output.put(byte); },
        printErr: function () {},
        preRun: [function (Module) {
            mountChosen(Module.FS, job, names, reads, progress);
            made = makeDevices(Module, job, names, reads);
            Module.readWaits = function (node, position, length) { return reads.waits(node, position, length); };
        }],
        onExit: function (code) { status = code; },
    }).ready.then(function (Module) {
        var args = names.args(job.args);
        var ready = performance.now();
        Module.callMain(args);
        // A run whose reads waited ends later.
        var ended = Module.ended();
        return (ended === null ? Promise.resolve() : Promise.race([ended, stalled])).then(function () {
            var ran = performance.now();
            var result = runResult(job, Module, status, args, names, output, reads, made);
            // Where the run's time went, for the bench: the engine's start,
            // its run, what it ends with (the reads given back), its reads of
            // the files and the time spent in them, and the slices of the
            // original in a new file to download.
            result.timing = { start: ready - began, run: ran - ready, end: performance.now() - ran, reads: reads.count,
                              reading: reads.reading, slices: made.slices };
            return result;
        }, function (e) {
            reads.release();
            throw e;
        });
    });
}

// The new file of the last apply, if the page is to save it: at most one
// is kept.
var kept = null;
function dropKept() {
    if (kept !== null) kept.release();
    kept = null;
}

// The page's answer to each chunk of a save: a function of it, by the
// save's id.
var chunkWritten = {};
var SAVE_CHUNK = 4 * 1024 * 1024;

// A read of a stream that has not answered in READ_STALL milliseconds
// fails, and cancels the stream, rather than wait for ever: a BYOB reader
// of File.stream() was seen to hang in Chromium, and so could another.
var READ_STALL = 30000;
function readWithin(reader, stall, said) {
    var timer = null;
    var late = new Promise(function (resolve, reject) {
        timer = setTimeout(function () {
            reader.cancel().catch(function () {});
            reject(new Error(said(Math.max(1, Math.round(stall / 1000)))));
        }, stall);
    });
    return Promise.race([reader.read(), late]).finally(function () { clearTimeout(timer); });
}

// A reader for a job: the file's stream, or for the tests (job.stallReads)
// one whose reads never answer.
function readerOf(file, job) {
    if (job.stallReads) return { read: function () { return new Promise(function () {}); },
                                 cancel: function () { return Promise.resolve(); } };
    return file.stream().getReader();
}

// A stream's chunks, whatever their sizes, read into buffers of the
// caller's: fill(buffer, length) gives the first `length` bytes of
// `buffer` filled, or fewer where the stream ends. Each chunk read is
// garbage once copied, which a worker busy saving leaves for long: the
// collector is made to run after every `collectAfter` bytes (a save of
// 1 GiB held 300 MiB more without). A chunk is not freed by itself: one
// of File.stream() detached (free) kept its memory held.
function StreamFill(reader, stall, said, collectAfter) {
    this.reader = reader;
    this.collectAfter = collectAfter;
    this.uncollected = 0;  // bytes read since the last forced collection
    this.stall = stall;
    this.said = said;
    this.rest = null;  // what the last chunk read held beyond the last buffer
}
StreamFill.prototype.fill = function (buffer, length) {
    var self = this, into = new Uint8Array(buffer, 0, length);
    function more(filled) {
        if (self.rest !== null && filled < length) {
            var n = Math.min(self.rest.length, length - filled);
            into.set(self.rest.subarray(0, n), filled);
            self.rest = n < self.rest.length ? self.rest.subarray(n) : null;
            filled += n;
        }
        if (filled === length) return Promise.resolve(into);
        return readWithin(self.reader, self.stall, self.said).then(function (read) {
            if (read.done) return into.subarray(0, filled);
            self.rest = read.value;
            self.uncollected += read.value.length;
            if (self.uncollected >= self.collectAfter) {
                collectSoon();
                self.uncollected = 0;
            }
            return more(filled);
        });
    }
    return more(0);
};

// The readers of the streams being read, a save's and the hashes'. Nothing
// else that the collector sees holds a stream whose read is pending: a
// collection then would take the stream, and the read would never end.
var reading = new Set();
function readUntilDone(reader, work) {
    reading.add(reader);
    return work.finally(function () { reading.delete(reader); });
}

// Sends the kept new file to the page in chunks of SAVE_CHUNK bytes, each
// the original's bytes, read as a stream, with the pieces written put into
// them; the next chunk is read once the page has written the last and
// given its buffer back. The original changed since it was chosen fails
// the read, and so the save.
function saveKept(job, report) {
    var file = kept;
    if (file === null) return Promise.reject(new Error('The new file is no longer kept: apply again.'));
    var reader = readerOf(file.original, job);
    var stream = new StreamFill(reader, job.readStall || READ_STALL, function (seconds) {
        return 'The original file gave no bytes for ' + seconds + ' s: the save stopped, and nothing was saved. ' +
            'Try again.';
    }, SAVE_CHUNK);
    var buffer = new ArrayBuffer(SAVE_CHUNK);
    var at = 0, next = 0;
    function chunk() {
        var want = Math.min(SAVE_CHUNK, file.size - at);
        if (want === 0) return Promise.resolve({ type: Message.SAVED, size: file.size });
        return stream.fill(buffer, want).then(function (bytes) {
            if (bytes.length !== want) throw new Error('The original file ends before its size.');
            next = file.put(bytes, at, next);
            at += want;
            return new Promise(function (resolve) {
                chunkWritten[job.id] = resolve;
                report({ type: Message.CHUNK, bytes: bytes, done: at, total: file.size }, [bytes.buffer]);
            });
        }).then(function (answer) {
            delete chunkWritten[job.id];
            if (answer.stop) {
                reader.cancel().catch(function () {});
                return { type: Message.DROPPED };
            }
            buffer = answer.buffer;
            return chunk();
        });
    }
    return readUntilDone(reader, chunk());
}

// A page of a patch's entries, from a fresh instance of the engine.
function listPage(job) {
    var reader = new FileReaderSync();
    var text = null;
    return BrenvoldEngine({
        wasmMemory: engineMemory(),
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
        return { type: Message.LISTED, text: text, first: job.first, memory: Module.HEAP8.buffer.byteLength };
    });
}

// The checksums of a file that ROM and firmware databases publish, CRC32,
// MD5, SHA-1 and SHA-256, from one read of it as a stream: each chunk
// read goes to the four hashers. Other messages come in between reads:
// the hashes of a file no longer chosen are dropped, and the next file's
// start.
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

// hash-wasm's hashers in WebAssembly: instances of their own for each
// file, as two files' hashes may go on side by side. A file's hashers are
// used again for the next file: each is an instance with a memory of its
// own, which holds the browser's address space for a few GiB until the
// collector gets to it, and after many files hashed the engine could not
// make its memory ("Out of memory").
var SUMS = [['crc32', 'createCRC32'], ['md5', 'createMD5'], ['sha1', 'createSHA1'], ['sha256', 'createSHA256']];
var spareHashers = [];
function hashFile(job, report) {
    var reader = readerOf(job.file, job);
    var stall = job.readStall || READ_STALL;
    var at = 0, lastReport = 0, hashers = null, uncollected = 0;
    function step() {
        if (droppedHashes[job.id]) {
            delete droppedHashes[job.id];
            reader.cancel().catch(function () {});
            return { type: Message.DROPPED };
        }
        return readWithin(reader, stall, function (seconds) {
            return 'it gave no bytes for ' + seconds + ' s';
        }).then(function (read) {
            if (read.done) {
                var sums = {};
                SUMS.forEach(function (sum, i) { sums[sum[0]] = hashers[i].digest('hex'); });
                return { type: Message.HASHED, hex: sums.sha256, sums: sums };
            }
            hashers.forEach(function (hasher) { hasher.update(read.value); });
            at += read.value.length;
            // Each chunk is garbage now, which the collector leaves for
            // long: made to run, as the save does (StreamFill).
            uncollected += read.value.length;
            if (uncollected >= COLLECT_AFTER) {
                collectSoon();
                uncollected = 0;
            }
            var now = Date.now();
            if (now - lastReport > 100) {
                lastReport = now;
                report({ type: Message.PROGRESS, done: at, total: job.file.size });
            }
            return nextTask().then(step);
        });
    }
    var made = spareHashers.length > 0 ? Promise.resolve(spareHashers.pop()) :
        Promise.all(SUMS.map(function (sum) { return hashwasm[sum[1]](); }));
    return readUntilDone(reader, made.then(function (created) {
        hashers = created;
        hashers.forEach(function (hasher) { hasher.init(); });
        return step();
    })).finally(function () {
        if (hashers !== null) spareHashers.push(hashers);
    });
}

// What the page asks; each answer, FAILED included, carries the id of
// what it answers.
var requests = {};
requests[Message.RUN] = runEngine;
requests[Message.LIST_PAGE] = listPage;
requests[Message.HASH] = hashFile;
requests[Message.DROP_HASH] = function (job) {
    droppedHashes[job.drop] = true;
    return null;  // no answer
};
requests[Message.SAVE] = saveKept;
requests[Message.CHUNK_WRITTEN] = function (job) {
    if (chunkWritten[job.id]) chunkWritten[job.id](job);
    return null;
};
requests[Message.DROP_KEPT] = function () {
    dropKept();
    return null;
};
var request = Message.handler(requests);

self.onmessage = function (event) {
    var job = event.data;
    function report(message, transfer) {
        message.id = job.id;
        self.postMessage(message, transfer || []);
    }
    var work;
    try {
        work = request(job, report);
    } catch (e) {
        work = Promise.reject(e);
    }
    if (work !== null)
        work.then(report, function (e) { report({ type: Message.FAILED, message: String(e && e.message || e) }); });
};
