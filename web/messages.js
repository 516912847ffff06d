// The messages between the page (page.js) and its workers (worker.js),
// each type named here once for both: the build puts this file into
// engine.js twice, for the page and inside the worker's function. A type
// not named here is an error where it is written (Message.PROGRES throws)
// and where it is received (Message.handler), not a message that nobody
// answers.
var Message = (function () {
    'use strict';
    var types = {
        // The page asks the engine's worker,
        RUN: 'run',                // to run a program: { program, args, files, keepReads, keepNew }
        LIST_PAGE: 'list-page',    // for a page of a listing: { files, first, count }
        SAVE: 'save',              // for the new file an apply kept (keepNew), in chunks: { readStall, stallReads }
        CHUNK_WRITTEN: 'chunk-written',  // the last chunk is written: { buffer }, or { stop } to end the save
        DROP_KEPT: 'drop-kept',    // to drop the new file kept
        // and the hashing worker,
        HASH: 'hash',              // for a file's checksums: { file }
        DROP_HASH: 'drop-hash',    // to drop that of a file no longer chosen: { drop }
        // and a worker answers, each answer with the id of what it answers:
        CHUNK: 'chunk',            // the next chunk of a save: { bytes, done, total }
        SAVED: 'saved',            // the last one was sent: { size }
        PROGRESS: 'progress',      // { done, total }
        RAN: 'ran',                // the run's result: { status, output, changed, download or kept, ... }
        LISTED: 'listed',          // { text, first, memory }
        HASHED: 'hashed',          // { hex (the SHA-256), sums: { crc32, md5, sha1, sha256 } }
        DROPPED: 'dropped',        // the hash or the save asked for was dropped
        FAILED: 'failed',          // { message }
    };
    var known = {};
    Object.keys(types).forEach(function (name) { known[types[name]] = true; });
    var table = Object.freeze({
        types: types,
        // A function of a message, and what else its caller gives, that
        // calls handlers[message.type] with them; each key of handlers a
        // type named here, and each message received of a type handled.
        handler: function (handlers) {
            Object.keys(handlers).forEach(function (type) {
                if (!known[type]) throw new Error('No message of type ' + type);
            });
            return function (message, context) {
                if (!Object.prototype.hasOwnProperty.call(handlers, message.type))
                    throw new Error('A message of type ' + message.type + ' not handled here');
                return handlers[message.type](message, context);
            };
        },
    });
    return new Proxy(table, {
        get: function (target, name) {
            if (typeof name === 'symbol' || name in target) return target[name];
            if (Object.prototype.hasOwnProperty.call(types, name)) return types[name];
            throw new Error('No message type ' + String(name));
        },
    });
})();
