// The engine's reads, as emscripten's own, except that one may wait: where
// the worker says that the bytes asked for have not come yet
// (Module.readWaits gives a promise), the program is suspended (ASYNCIFY)
// until they have, and then reads them as any other. So a file can be read
// as a stream, which a worker reads only asynchronously.
mergeInto(LibraryManager.library, {
    fd_read__deps: ['$SYSCALLS', '$FS', '$Asyncify'],
    fd_read__sig: 'iiiii',
    fd_read: function (fd, iov, iovcnt, pnum) {
        // Resumed: the read was made before, and this call gives its result.
        if (Asyncify.state === Asyncify.State.Rewinding) return Asyncify.handleSleep(null);
        function read() {
            try {
                var num = SYSCALLS.doReadv(SYSCALLS.getStreamFromFD(fd), iov, iovcnt);
                {{{ makeSetValue('pnum', 0, 'num', 'i32') }}};
                return 0;
            } catch (e) {
                if (!(e instanceof FS.ErrnoError)) throw e;
                return e.errno;
            }
        }
        var wait = null;
        if (Module['readWaits']) {
            var stream = FS.getStream(fd), length = 0;
            for (var i = 0; i < iovcnt; i++) length += HEAPU32[(iov >> 2) + 2 * i + 1];
            if (stream) wait = Module['readWaits'](stream.node, stream.position, length);
        }
        if (wait === null) return read();
        return Asyncify.handleSleep(function (wakeUp) {
            wait.then(function () { wakeUp(read()); });
        });
    },
});
