// The page: four tasks over the engine in a worker (engine.js), the files'
// SHA-256 from a second worker, a progress bar with Cancel. It draws only:
// the programs' messages and every text from a file are shown as text,
// never as markup.
'use strict';

var PAGE_ENTRIES = 100;
var SHOW_PROGRESS_AFTER = 300;  // milliseconds: shorter tasks show no bar

function $(id) {
    return document.getElementById(id);
}

// The worker from engine.js, as a Blob URL: a page opened from disk may not
// start one from a file.
function startWorker() {
    var source = '(' + brenvoldWorker.toString() + ')();';
    var url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    var worker = new Worker(url);
    URL.revokeObjectURL(url);
    return worker;
}

// One task at a time on the engine's worker; Cancel ends the worker and
// starts another.
var engine = { worker: startWorker(), pending: null, nextId: 1 };

function runTask(job, label) {
    job.id = engine.nextId++;
    return new Promise(function (resolve, reject) {
        engine.pending = { id: job.id, resolve: resolve, reject: reject };
        var shown = setTimeout(function () { showProgress(label); }, SHOW_PROGRESS_AFTER);
        engine.pending.done = function () {
            clearTimeout(shown);
            $('progress').hidden = true;
            engine.pending = null;
        };
        engine.worker.onmessage = function (event) {
            var message = event.data;
            if (engine.pending === null || message.id !== engine.pending.id) return;
            if (message.type === 'progress') {
                $('progress-bar').max = message.total || 1;
                $('progress-bar').value = message.done;
                return;
            }
            var pending = engine.pending;
            pending.done();
            if (message.type === 'failed') pending.reject(new Error(message.message));
            else pending.resolve(message);
        };
        engine.worker.postMessage(job);
    });
}

function showProgress(label) {
    $('progress-label').textContent = label;
    $('progress-bar').removeAttribute('value');
    $('progress').hidden = false;
    $('progress-cancel').focus();
}

$('progress-cancel').addEventListener('click', function () {
    if (engine.pending === null) return;
    engine.worker.terminate();
    engine.worker = startWorker();
    var pending = engine.pending;
    pending.done();
    pending.reject(new Error('Cancelled; nothing was written.'));
});

// The SHA-256 of each chosen file, in a worker of its own so that the
// tasks need not wait for it.
var hasher = { worker: startWorker(), nextId: 1, jobs: {}, current: {} };
hasher.worker.onmessage = function (event) {
    var message = event.data;
    var job = hasher.jobs[message.id];
    if (!job || message.type === 'dropped') return;
    var size = job.file.size.toLocaleString('en') + ' bytes';
    if (message.type === 'progress')
        job.output.textContent = size + ', SHA-256: ' + Math.floor(100 * message.done / message.total) + ' % read';
    else if (message.type === 'hash')
        job.output.textContent = size + ', SHA-256: ' + message.hex;
    else
        job.output.textContent = size + ', SHA-256: cannot read the file (' + message.message + ')';
    if (message.type !== 'progress') delete hasher.jobs[message.id];
};

document.querySelectorAll('input[type=file]').forEach(function (input) {
    input.addEventListener('change', function () {
        var output = $(input.id + '-hash');
        var file = input.files[0];
        var previous = hasher.current[input.id];
        if (previous && hasher.jobs[previous]) {
            delete hasher.jobs[previous];
            hasher.worker.postMessage({ task: 'drop', drop: previous });
        }
        output.textContent = '';
        if (!file) return;
        var id = hasher.nextId++;
        hasher.jobs[id] = { file: file, output: output };
        hasher.current[input.id] = id;
        output.textContent = file.size.toLocaleString('en') + ' bytes, SHA-256: waiting';
        hasher.worker.postMessage({ id: id, task: 'hash', file: file });
    });
});

// The four tasks, one shown at a time.
var tasks = ['make', 'check', 'list', 'apply'];
tasks.forEach(function (name) {
    $('show-' + name).addEventListener('click', function () {
        tasks.forEach(function (other) {
            $(other).hidden = other !== name;
            $('show-' + other).setAttribute('aria-pressed', String(other === name));
        });
    });
});

function chosen(id) {
    return $(id).files[0] || null;
}

function decode(bytes) {
    return new TextDecoder('utf-8').decode(bytes);
}

function setBusy(busy) {
    document.querySelectorAll('button.run').forEach(function (button) { button.disabled = busy; });
}

var downloadUrls = {};

function offerDownload(id, blob, name) {
    var link = $(id);
    if (downloadUrls[id]) URL.revokeObjectURL(downloadUrls[id]);
    downloadUrls[id] = blob ? URL.createObjectURL(blob) : null;
    link.hidden = !blob;
    if (!blob) {
        link.removeAttribute('href');
        return;
    }
    link.href = downloadUrls[id];
    link.download = name;
    link.textContent = 'Download ' + name + ' (' + blob.size.toLocaleString('en') + ' bytes)';
}

// Runs a program of the engine for a task and shows what it says; null
// when it could not run (cancelled, or a file gone).
function runProgram(task, job, label) {
    var result = $(task + '-result');
    result.hidden = false;
    $(task + '-output').textContent = '';
    setBusy(true);
    return runTask(job, label).then(function (done) {
        result.dataset.engineMemory = done.memory;
        result.dataset.readAhead = done.readAhead;
        var text = decode(done.output);
        if (done.outputCut > 0) text = text + '\n[... ' + done.outputCut + ' bytes of output not shown ...]';
        $(task + '-output').textContent = text;
        return done;
    }, function (error) {
        $(task + '-output').textContent = error.message;
        return null;
    }).finally(function () { setBusy(false); });
}

function need(task, files) {
    for (var i = 0; i < files.length; i++) {
        if (!chosen(task + '-' + files[i][0])) {
            $(task + '-result').hidden = false;
            $(task + '-output').textContent = 'Choose the ' + files[i][1] + ' first.';
            return false;
        }
    }
    return true;
}

$('make-run').addEventListener('click', function () {
    offerDownload('make-download', null);
    $('make-summary').textContent = '';
    if (!need('make', [['original', 'original file'], ['new', 'new file']])) return;
    var job = { task: 'run', program: 'brenvold', args: [{ file: 'original' }, { file: 'new' }],
                files: { original: chosen('make-original'), new: chosen('make-new') } };
    runProgram('make', job, 'Making PATCH.CFG').then(function (done) {
        if (!done) return;
        if (done.status === 0 && done.download) {
            offerDownload('make-download', done.download, 'PATCH.CFG');
            $('make-summary').textContent = 'PATCH.CFG is ready: ' + done.download.size.toLocaleString('en') +
                ' bytes. The number above is the count of differing bytes, in hexadecimal.';
        } else {
            $('make-summary').textContent = 'No patch was made.';
        }
    });
});

var verdicts = {
    0: ['Fits',
        'No offset in the patch holds its new byte yet, so the patch can be applied to this file. This does not ' +
        'prove that the file is the one the patch was made from: the patch holds only the new bytes, so any file ' +
        'long enough that holds other bytes at those offsets fits. Compare the SHA-256 with a published one for that.'],
    1: ['Already applied',
        'Every offset in the patch already holds its new byte: this looks like the patched file, and applying the ' +
        'patch again would change nothing. The rest of the file is not compared; the SHA-256 can tell.'],
    255: ['Neither: the patch cannot be applied to this file',
          'brenvold-apply says why above. Nothing was written.'],
};

$('check-run').addEventListener('click', function () {
    $('check-verdict').textContent = '';
    $('check-meaning').textContent = '';
    if (!need('check', [['original', 'original file'], ['patch', 'patch file']])) return;
    var job = { task: 'run', program: 'brenvold-apply', args: ['--check', { file: 'original' }, { file: 'patch' }],
                files: { original: chosen('check-original'), patch: chosen('check-patch') } };
    runProgram('check', job, 'Checking').then(function (done) {
        if (!done) return;
        var verdict = verdicts[done.status] || verdicts[255];
        $('check-verdict').textContent = verdict[0];
        $('check-meaning').textContent = verdict[1];
    });
});

// The listing: the header and the count from brenvold-apply --list, which
// also checks the whole patch; then the entries a page at a time.
var listing = null;

function showPage(first) {
    first = Math.max(0, Math.min(first, Math.max(0, listing.entries - 1)));
    var files = { patch: listing.patch };
    if (listing.original) files.original = listing.original;
    setBusy(true);
    return runTask({ task: 'page', files: files, first: first, count: PAGE_ENTRIES }, 'Reading entries')
        .then(function (page) {
            listing.first = first;
            $('list-entries').textContent = page.text === null ? 'Cannot read the files.' :
                listing.entries === 0 ? '(none)' : page.text;
            var last = Math.min(first + PAGE_ENTRIES, listing.entries);
            $('list-where').textContent = listing.entries === 0 ? 'No entries' :
                'Entries ' + (first + 1).toLocaleString('en') + ' to ' + last.toLocaleString('en') + ' of ' +
                listing.entries.toLocaleString('en');
            $('list-previous').disabled = first === 0;
            $('list-next').disabled = last >= listing.entries;
        }, function (error) {
            $('list-entries').textContent = error.message;
        }).finally(function () { setBusy(false); });
}

$('list-run').addEventListener('click', function () {
    $('list-paging').hidden = true;
    listing = null;
    if (!need('list', [['patch', 'patch file']])) return;
    var job = { task: 'run', program: 'brenvold-apply', args: ['--list', { file: 'patch' }],
                files: { patch: chosen('list-patch') } };
    runProgram('list', job, 'Checking the patch').then(function (done) {
        if (!done || done.status !== 0) return;
        // The listing's head: the header's lines and the count; the entries
        // come a page at a time below.
        var text = decode(done.output);
        var head = text.split('\n').slice(0, 3).join('\n');
        var count = /^entries: (\d+)$/m.exec(head);
        $('list-output').textContent = head;
        listing = { patch: chosen('list-patch'), original: chosen('list-original'),
                    entries: count ? Number(count[1]) : 0, first: 0 };
        $('list-columns').textContent = listing.original ?
            'Each line: the offset, the byte of the original there, the new byte, then the original\'s bytes ' +
            'around it with that one in brackets; all in hexadecimal.' :
            'Each line: the offset and the new byte, in hexadecimal. Choose the original file as well to see the ' +
            'bytes they replace.';
        $('list-paging').hidden = false;
        return showPage(0);
    });
});

$('list-previous').addEventListener('click', function () { showPage(listing.first - PAGE_ENTRIES); });
$('list-next').addEventListener('click', function () { showPage(listing.first + PAGE_ENTRIES); });
$('list-go').addEventListener('click', function () {
    var entry = Number($('list-goto').value);
    if (entry >= 1) showPage(entry - 1);
});

// The new file's name: the original's unless the user gave another.
var suggestedName = '';
$('apply-original').addEventListener('change', function () {
    var file = chosen('apply-original');
    if (file && ($('apply-name').value === '' || $('apply-name').value === suggestedName)) {
        suggestedName = file.name;
        $('apply-name').value = suggestedName;
    }
});
$('apply-name').addEventListener('input', function () {
    var link = $('apply-download');
    if (link.hidden || $('apply-name').value === '') return;
    link.download = $('apply-name').value;
    link.textContent = 'Download ' + link.download + ' (' + link.dataset.size + ' bytes)';
});

$('apply-run').addEventListener('click', function () {
    offerDownload('apply-download', null);
    $('apply-summary').textContent = '';
    if (!need('apply', [['original', 'original file'], ['patch', 'patch file']])) return;
    var name = $('apply-name').value;
    if (name === '') {
        $('apply-result').hidden = false;
        $('apply-output').textContent = 'Give the new file a name first.';
        return;
    }
    var job = { task: 'run', program: 'brenvold-apply', args: [{ file: 'original' }, name, { file: 'patch' }],
                files: { original: chosen('apply-original'), patch: chosen('apply-patch') } };
    runProgram('apply', job, 'Applying').then(function (done) {
        if (!done) return;
        if (done.status === 0 && done.download) {
            offerDownload('apply-download', done.download, $('apply-name').value || name);
            $('apply-download').dataset.size = done.download.size.toLocaleString('en');
            $('apply-summary').textContent = 'The new file is ready. Its name can still be changed above.';
        } else {
            $('apply-summary').textContent = 'Nothing was written.';
        }
    });
});
