// The page: four tasks over the engine in a worker (engine.js), the files'
// checksums from a second worker, a progress bar with Cancel. It draws only:
// the programs' messages and every text from a file are shown as text,
// never as markup.
'use strict';

var PAGE_ENTRIES = 100;
var SHOW_PROGRESS_AFTER = 300;  // milliseconds: shorter tasks show no bar
var MAX_SIZE = 2147483648;      // the largest file the maker takes
var TASKS = ['make', 'check', 'list', 'apply'];
var FILE_WORDS = { original: 'original file', new: 'new file', patch: 'patch file' };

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

// The task controller: idle, or running one task on the engine's worker.
// It alone starts a task, ends it (with the worker's answer, on Cancel, or
// when the worker dies) and, while one runs, keeps every control that
// could start another disabled, and refuses one asked for anyway. Cancel
// ends the worker and starts another; so does a worker that dies.
var controller = {
    worker: null,
    running: null,  // the task running, or null when idle
    nextId: 1,
    seam: null,     // for the tests: fields added to each job

    // A promise of the worker's answer to the job, which ends the task;
    // refused while a task runs. A save's chunks go to `sink`, a function
    // of each that gives a promise of its being written.
    start: function (job, label, sink) {
        if (controller.running !== null)
            return Promise.reject(new Error('Another task is running; wait for it, or cancel it.'));
        job.id = controller.nextId++;
        if (controller.seam) Object.assign(job, controller.seam);
        controller.setBusy(true);
        announce(label + ': started.');
        return new Promise(function (resolve, reject) {
            controller.running = {
                id: job.id, label: label, resolve: resolve, reject: reject, started: Date.now(), sink: sink,
                shown: setTimeout(function () { progress.show(label); }, SHOW_PROGRESS_AFTER),
            };
            controller.worker.postMessage(job);
        });
    },

    cancel: function () {
        if (controller.running === null) return;
        controller.restartWorker();
        controller.end(new Error('Cancelled; nothing was written.'));
    },

    // The task ends, with an error or with the worker's answer; idle again.
    end: function (error, answer) {
        var task = controller.running;
        if (task === null) return;
        controller.running = null;
        clearTimeout(task.shown);
        progress.hide();
        controller.setBusy(false);
        announce(task.label + ': ended.');
        if (error) task.reject(error);
        else task.resolve(answer);
    },

    newWorker: function () {
        var answered = Message.handler(controller.answers);
        controller.worker = startWorker();
        controller.worker.onmessage = function (event) {
            var task = controller.running;
            if (task !== null && event.data.id === task.id) answered(event.data, task);
        };
        controller.worker.onerror = function (event) {
            event.preventDefault();
            controller.restartWorker();
            controller.end(new Error('The engine stopped (' + (event.message || 'no reason given') +
                                     '); nothing was written. Try again.'));
        };
    },

    // The new file an apply kept in the worker goes with it.
    restartWorker: function () {
        controller.worker.terminate();
        controller.newWorker();
        offerSave(null);
    },

    answers: {},  // below: each type of the worker's answers to a task

    // Every control of the tasks, while a task runs; each gets back the
    // state it had.
    setBusy: function (busy) {
        document.querySelectorAll('main button, main input').forEach(function (control) {
            if (busy) {
                control.dataset.idle = String(control.disabled);
                control.disabled = true;
            } else if (control.dataset.idle !== undefined) {
                control.disabled = control.dataset.idle === 'true';
                delete control.dataset.idle;
            }
        });
    },
};
controller.answers[Message.PROGRESS] = function (message, task) {
    progress.update(message.done, message.total, task.started);
};
controller.answers[Message.RAN] = function (message) { controller.end(null, message); };
controller.answers[Message.LISTED] = function (message) { controller.end(null, message); };
// A chunk of a save: written, then its buffer goes back for the next. One
// that cannot be written ends the save, and the worker's part of it.
controller.answers[Message.CHUNK] = function (message, task) {
    progress.update(message.done, message.total, task.started);
    task.sink(message.bytes).then(function () {
        if (controller.running === task)
            controller.worker.postMessage({ type: Message.CHUNK_WRITTEN, id: task.id, buffer: message.bytes.buffer },
                                          [message.bytes.buffer]);
    }, function (error) {
        if (controller.running !== task) return;
        controller.worker.postMessage({ type: Message.CHUNK_WRITTEN, id: task.id, stop: true });
        controller.end(error);
    });
};
controller.answers[Message.SAVED] = function (message) { controller.end(null, message); };
controller.answers[Message.FAILED] = function (message) { controller.end(new Error(message.message)); };

// The progress bar of the task running, with its Cancel.
var progress = {
    show: function (label) {
        $('progress-label').textContent = label;
        $('progress-bar').removeAttribute('value');
        $('progress-text').textContent = '';
        $('progress').hidden = false;
        $('progress-cancel').focus();
    },

    // The share done, and the time left at the pace so far.
    update: function (done, total, started) {
        $('progress-bar').max = total || 1;
        $('progress-bar').value = done;
        var share = total > 0 ? done / total : 0;
        var text = Math.floor(100 * share) + ' %';
        var spent = (Date.now() - started) / 1000;
        if (share > 0.02 && share < 1 && spent > 1) {
            // Rounded up: "about 0 s" while time is left says the wrong thing.
            var left = Math.ceil(spent * (1 - share) / share);
            text += ', about ' + (left < 60 ? left + ' s' : Math.ceil(left / 60) + ' min') + ' left';
        }
        $('progress-text').textContent = text;
    },

    hide: function () {
        $('progress').hidden = true;
    },
};

$('progress-cancel').addEventListener('click', controller.cancel);

// What a screen reader is told of the tasks and the hashes: each one's
// start and end, not every tick of its progress. The result itself gets
// the focus, and is read then.
function announce(text) {
    $('announce').textContent = text;
}

controller.newWorker();

// The checksums of each chosen file (CRC32, MD5, SHA-1 and SHA-256, as
// ROM and firmware databases publish them), in a worker of its own so
// that the tasks need not wait for it.
// A hashing worker that dies ends every hash it had, saying so, and a
// fresh one takes the next.
var SUM_NAMES = [['crc32', 'CRC32'], ['md5', 'MD5'], ['sha1', 'SHA-1'], ['sha256', 'SHA-256']];
var hasher = { worker: null, nextId: 1, jobs: {}, current: {}, answers: {} };
// The file's size, what the tasks do with a file over 2 GiB, and then
// `rest`: text, or the checksums, each a value of its own to copy.
function showHash(job, rest) {
    var output = job.output;
    output.textContent = job.size + ', ';
    if (typeof rest === 'string') {
        output.appendChild(document.createTextNode(rest));
        return;
    }
    SUM_NAMES.forEach(function (sum, i) {
        output.appendChild(document.createTextNode((i > 0 ? ', ' : '') + sum[1] + ': '));
        var value = document.createElement('code');
        value.textContent = rest[sum[0]];
        output.appendChild(value);
    });
}
hasher.answers[Message.PROGRESS] = function (message, job) {
    showHash(job, 'checksums: ' + Math.floor(100 * message.done / message.total) + ' % read');
};
hasher.answers[Message.HASHED] = function (message, job) {
    showHash(job, message.sums);
    announce('The checksums of ' + job.name + ' are ready.');
    delete hasher.jobs[message.id];
};
hasher.answers[Message.FAILED] = function (message, job) {
    showHash(job, 'checksums: cannot read the file (' + message.message + ')');
    delete hasher.jobs[message.id];
};
hasher.answers[Message.DROPPED] = function () {};
hasher.answered = Message.handler(hasher.answers);
hasher.newWorker = function () {
    hasher.worker = startWorker();
    hasher.worker.onmessage = function (event) {
        var job = hasher.jobs[event.data.id];
        if (job) hasher.answered(event.data, job);
    };
    hasher.worker.onerror = function (event) {
        event.preventDefault();
        hasher.worker.terminate();
        Object.keys(hasher.jobs).forEach(function (id) {
            showHash(hasher.jobs[id], 'checksums: the hashing stopped (' + (event.message || 'no reason given') +
                     '); choose the file again');
        });
        hasher.jobs = {};
        hasher.newWorker();
    };
};
hasher.newWorker();

// A file's size, and what the tasks do with it when it is over 2 GiB:
// the maker refuses it, the applier takes it as the command line does.
function sizeText(file) {
    return file.size.toLocaleString('en') + ' bytes' + (file.size <= MAX_SIZE ? '' :
        ' (over 2 GiB: Make refuses it; Check, List and Apply take it)');
}

// A file control's hashes, dropped and started again for the file it holds.
function hashChosen(input) {
    var output = $(input.id + '-hash');
    var file = input.files[0];
    var previous = hasher.current[input.id];
    if (previous && hasher.jobs[previous]) {
        delete hasher.jobs[previous];
        hasher.worker.postMessage({ type: Message.DROP_HASH, drop: previous });
    }
    output.textContent = '';
    if (!file) return;
    var id = hasher.nextId++;
    var job = hasher.jobs[id] = { size: sizeText(file), name: file.name, output: output };
    hasher.current[input.id] = id;
    showHash(job, 'checksums: waiting');
    hasher.worker.postMessage(Object.assign({ type: Message.HASH, id: id, file: file }, controller.seam || {}));
}

// A file chosen anew, dropped on its control, or found changed: its hash
// starts again, and the task's result, made of the file before, is gone.
document.querySelectorAll('input[type=file]').forEach(function (input) {
    input.addEventListener('change', function () {
        hashChosen(input);
        clearResult(input.id.split('-')[0]);
    });
    var box = input.parentNode;
    box.addEventListener('dragover', function () {
        if (!input.disabled) box.classList.add('drop');
    });
    box.addEventListener('dragleave', function () { box.classList.remove('drop'); });
    box.addEventListener('drop', function () { box.classList.remove('drop'); });
});

// Every drop anywhere on the page is the page's, taken or refused with a
// message: one passed to the browser opens the file in the tab, which
// unloads the page and the task it runs. A file dropped on a file box
// goes there; files dropped elsewhere, or several at once, go into the
// shown task's empty boxes, in order.
function dropped(text) {
    $('drop-note').textContent = text;
    $('drop-note').hidden = text === '';
}

function takeDrop(target, files) {
    if (files.length === 0) return dropped('Only files can be dropped here.');
    if (controller.running !== null)
        return dropped('A task is running: drop the file again once it has ended.');
    var task = TASKS.filter(function (name) { return !$(name).hidden; })[0];
    var inputs = Array.prototype.slice.call($(task).querySelectorAll('input[type=file]'));
    var box = target instanceof Element ? target.closest('.file') : null;
    var onto = box !== null ? box.querySelector('input[type=file]') : null;
    var into;
    if (files.length === 1 && onto !== null && inputs.indexOf(onto) >= 0) {
        into = [onto];
    } else {
        into = inputs.filter(function (input) { return input.files.length === 0; });
        if (into.length < files.length) {
            return dropped(files.length === 1 ?
                'Every file box of this task holds a file already: drop the file on the box it is for.' :
                files.length + ' files were dropped, and this task has ' + (into.length || 'no') +
                ' empty file box' + (into.length === 1 ? '' : 'es') + ': nothing was taken. Drop them on ' +
                'their boxes one at a time.');
        }
    }
    dropped('');
    into.slice(0, files.length).forEach(function (input, i) {
        var one = new DataTransfer();
        one.items.add(files[i]);
        input.files = one.files;
        input.dispatchEvent(new Event('change'));
    });
}

document.addEventListener('dragover', function (event) {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = controller.running === null ? 'copy' : 'none';
});
document.addEventListener('drop', function (event) {
    event.preventDefault();
    takeDrop(event.target, event.dataTransfer ? event.dataTransfer.files : []);
});

// The four tasks, one shown at a time.
TASKS.forEach(function (name) {
    $('show-' + name).addEventListener('click', function () {
        TASKS.forEach(function (other) {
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

// What the page holds of the tasks beyond its controls: the URL of each
// download offered, the listing shown, the name it gave the new file,
// whether the new file's download has been checked, and the size of the
// new file the worker keeps to be saved, with the name the apply gave it.
var view = { urls: {}, listing: null, suggestedName: '', downloadChecked: false, kept: null, keptName: '' };

function offerDownload(id, blob, name) {
    var link = $(id);
    if (view.urls[id]) URL.revokeObjectURL(view.urls[id]);
    view.urls[id] = blob ? URL.createObjectURL(blob) : null;
    link.hidden = !blob;
    if (!blob) {
        link.removeAttribute('href');
        return;
    }
    link.href = view.urls[id];
    link.download = name;
    link.dataset.size = blob.size.toLocaleString('en');
    link.textContent = 'Download ' + name + ' (' + link.dataset.size + ' bytes)';
}

// The new file of an apply, kept by the worker, offered to be saved to a
// folder; or, with null, no longer: the worker drops it.
function offerSave(size) {
    if (size === null && view.kept !== null) controller.worker.postMessage({ type: Message.DROP_KEPT });
    view.kept = size;
    $('apply-save').hidden = size === null;
    if (size !== null) nameSave();
}

function nameSave() {
    var name = nameFault($('apply-name').value) === null ? $('apply-name').value : view.keptName;
    $('apply-save').textContent = 'Save ' + name + ' (' + view.kept.toLocaleString('en') + ' bytes) in a folder…';
}

function clearResult(task) {
    $(task + '-result').hidden = true;
    $(task + '-output').textContent = '';
    if ($(task + '-download')) offerDownload(task + '-download', null);
    if (task === 'apply') offerSave(null);
    if (task === 'list') {
        view.listing = null;
        $('list-paging').hidden = true;
    }
}

// Runs a program of the engine for a task and shows what it says, with
// the bare names of the files as the user chose them; null when it could
// not run (cancelled, the engine stopped), or a file changed since it was
// chosen, which is then to be chosen again.
function runProgram(task, job, label) {
    var result = $(task + '-result');
    result.hidden = false;
    showOutput(task, true);
    $(task + '-output').textContent = '';
    $(task + '-summary').textContent = '';
    var began = performance.now();
    return controller.start(job, label).then(function (done) {
        // What the run cost, for the tests and the benchmark: the engine's
        // memory, its read-ahead, the most bytes it kept of the original's
        // pieces and those it keeps of the new file, and the milliseconds
        // the task took.
        result.dataset.took = Math.round(performance.now() - began);
        result.dataset.engineMemory = done.memory;
        result.dataset.readAhead = done.readAhead;
        result.dataset.piecesKept = done.piecesKept;
        result.dataset.newKept = done.newKept;
        if (done.timing) result.dataset.timing = JSON.stringify(done.timing);
        var text = done.strip.reduce(function (t, prefix) { return t.split(prefix).join(''); }, decode(done.output));
        if (done.outputCut > 0) text = text + '\n[... ' + done.outputCut + ' bytes of output not shown ...]';
        $(task + '-output').textContent = text;
        if (done.changed.length === 0) return done;
        // The program's words ("Cannot read file 1") only puzzle where the
        // summary says what happened.
        showOutput(task, false);
        $(task + '-summary').textContent = done.changed.map(function (key) {
            var input = $(task + '-' + key);
            input.value = '';
            hashChosen(input);
            var words = FILE_WORDS[key];
            return words.charAt(0).toUpperCase() + words.slice(1) + ' ' + done.files[key] +
                ' changed since it was chosen: choose it again.';
        }).join(' ');
        return null;
    }, function (error) {
        $(task + '-output').textContent = error.message;
        return null;
    }).finally(function () { result.focus(); });
}

// The program's output, under its heading, shown or not.
function showOutput(task, shown) {
    var output = $(task + '-output');
    output.hidden = output.previousElementSibling.hidden = !shown;
}

function need(task, files) {
    for (var i = 0; i < files.length; i++) {
        if (!chosen(task + '-' + files[i][0])) {
            $(task + '-result').hidden = false;
            $(task + '-output').textContent = 'Choose the ' + files[i][1] + ' first.';
            $(task + '-summary').textContent = '';
            $(task + '-result').focus();
            return false;
        }
    }
    return true;
}

$('make-run').addEventListener('click', function () {
    offerDownload('make-download', null);
    if (!need('make', [['original', 'original file'], ['new', 'new file']])) return;
    var job = { type: Message.RUN, program: 'brenvold', args: [{ file: 'original' }, { file: 'new' }],
                files: { original: chosen('make-original'), new: chosen('make-new') } };
    runProgram('make', job, 'Making PATCH.CFG').then(function (done) {
        if (!done) return;
        if (done.status === 0 && done.download) {
            offerDownload('make-download', done.download, 'PATCH.CFG');
            // The maker's first line is the count of differing bytes, in
            // hexadecimal: the page gives it in decimal too.
            var count = parseInt(decode(done.output).split('\n')[0], 16);
            $('make-summary').textContent = 'PATCH.CFG is ready: ' + done.download.size.toLocaleString('en') +
                ' bytes, for ' + count.toLocaleString('en') + ' differing byte' + (count === 1 ? '' : 's') +
                ' (the number above, in hexadecimal).';
        } else {
            $('make-summary').textContent = 'No patch was made.';
        }
    });
});

var VERDICTS = {
    0: ['Fits',
        'No offset in the patch holds its new byte yet, so the patch can be applied to this file. This does not ' +
        'prove that the file is the one the patch was made from: the patch holds only the new bytes, so any file ' +
        'long enough that holds other bytes at those offsets fits. Compare the SHA-256 with a published one for that.'],
    1: ['Already applied',
        'Every offset in the patch already holds its new byte: this looks like the patched file, and applying the ' +
        'patch again would change nothing. The rest of the file is not compared; the SHA-256 can tell.'],
    255: ['Neither: the patch cannot be applied to this file',
          'brenvold-apply says why below. Nothing was written.'],
};

$('check-run').addEventListener('click', function () {
    // Hidden while it has no verdict: an empty heading says nothing.
    $('check-verdict').hidden = true;
    $('check-verdict').textContent = '';
    $('check-meaning').textContent = '';
    if (!need('check', [['original', 'original file'], ['patch', 'patch file']])) return;
    var job = { type: Message.RUN, program: 'brenvold-apply',
                args: ['--check', { file: 'original' }, { file: 'patch' }],
                files: { original: chosen('check-original'), patch: chosen('check-patch') } };
    runProgram('check', job, 'Checking').then(function (done) {
        if (!done) return;
        var verdict = VERDICTS[done.status] || VERDICTS[255];
        $('check-verdict').textContent = verdict[0];
        $('check-verdict').hidden = false;
        $('check-meaning').textContent = verdict[1];
    });
});

// The listing: the header and the count from brenvold-apply --list, which
// also checks the whole patch; then the entries a page at a time.
// The button pressed, `from`, keeps the focus, which leaves it while the
// entries load; or, disabled at an end, its counterpart does.
function showPage(first, from) {
    var listing = view.listing;
    first = Math.max(0, Math.min(first, Math.max(0, listing.entries - 1)));
    var files = { patch: listing.patch };
    if (listing.original) files.original = listing.original;
    var job = { type: Message.LIST_PAGE, files: files, first: first, count: PAGE_ENTRIES };
    return controller.start(job, 'Reading entries')
        .then(function (page) {
            listing.first = first;
            $('list-entries').textContent = page.text === null ? 'Cannot read the files.' :
                listing.entries === 0 ? '(none)' : page.text;
            var last = Math.min(first + PAGE_ENTRIES, listing.entries);
            $('list-where').textContent = listing.entries === 0 ? 'No entries' :
                'Entries ' + (first + 1).toLocaleString('en') + ' to ' + last.toLocaleString('en') + ' of ' +
                listing.entries.toLocaleString('en');
            $('list-previous').disabled = $('list-previous-below').disabled = first === 0;
            $('list-next').disabled = $('list-next-below').disabled = last >= listing.entries;
        }, function (error) {
            $('list-entries').textContent = error.message;
        }).finally(function () {
            if (!from) return;
            var other = { 'list-previous': 'list-next', 'list-next': 'list-previous',
                          'list-previous-below': 'list-next-below', 'list-next-below': 'list-previous-below' };
            var focus = [from, other[from]].filter(function (id) { return id && !$(id).disabled; })[0];
            $(focus || 'list-where').focus();
        });
}

$('list-run').addEventListener('click', function () {
    $('list-paging').hidden = true;
    view.listing = null;
    if (!need('list', [['patch', 'patch file']])) return;
    var job = { type: Message.RUN, program: 'brenvold-apply', args: ['--list', { file: 'patch' }],
                files: { patch: chosen('list-patch') } };
    runProgram('list', job, 'Checking the patch').then(function (done) {
        if (!done || done.status !== 0) return;
        // The listing's head: the header's lines and the count; the entries
        // come a page at a time below.
        var text = decode(done.output);
        var head = text.split('\n').slice(0, 3).join('\n');
        var count = /^entries: (\d+)$/m.exec(head);
        $('list-output').textContent = head;
        var listing = view.listing = { patch: chosen('list-patch'), original: chosen('list-original'),
                    entries: count ? Number(count[1]) : 0, first: 0 };
        $('list-columns').textContent = listing.original ?
            'Each line: the offset, the byte of the original there, the new byte, then the original\'s bytes ' +
            'around it with that one in brackets; all in hexadecimal.' :
            'Each line: the offset and the new byte, in hexadecimal. Choose the original file as well to see the ' +
            'bytes they replace.';
        $('list-heading').textContent = listing.original ? 'offset  old new  the original around it' :
            'offset   new';
        $('list-paging').hidden = false;
        return showPage(0);
    });
});

// The pager above the entries and below them.
['list-previous', 'list-previous-below'].forEach(function (id) {
    $(id).addEventListener('click', function () { showPage(view.listing.first - PAGE_ENTRIES, id); });
});
['list-next', 'list-next-below'].forEach(function (id) {
    $(id).addEventListener('click', function () { showPage(view.listing.first + PAGE_ENTRIES, id); });
});
$('list-go').addEventListener('click', function () {
    var listing = view.listing;
    var entry = Number($('list-goto').value);
    if ($('list-goto').value.trim() === '' || !Number.isInteger(entry) || entry < 1 || entry > listing.entries) {
        $('list-where').textContent = 'Go to entry takes a whole number from 1 to ' +
            listing.entries.toLocaleString('en') + '.';
        return;
    }
    showPage(entry - 1, 'list-go');
});
$('list-goto').addEventListener('keydown', function (event) {
    if (event.key === 'Enter') $('list-go').click();
});

// The new file's name: the original's, marked as patched, unless the user
// gave another.
function patchedName(name) {
    var dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) + ' (patched)' + name.slice(dot) : name + ' (patched)';
}

// What is wrong with a name for the new file, if anything: the one rule
// of the apply, of the name as it is typed, and of the save, which is
// refused a name that the browser's folders refuse (a "\\" as well as a
// "/", whatever the system) and would otherwise fail only once asked.
function nameFault(name) {
    if (name === '') return 'Give the new file a name first.';
    if (/[\/\\\0]/.test(name) || name === '.' || name === '..')
        return 'The new file\'s name is a file\'s name alone, without "/" or "\\", and not "." or "..".';
    return null;
}

// The name's fault shown as it is typed, beside the box.
function showNameFault() {
    var name = $('apply-name').value;
    var fault = name === '' ? null : nameFault(name);
    $('apply-name-fault').textContent = fault || '';
    $('apply-name-fault').hidden = fault === null;
    $('apply-name').setAttribute('aria-invalid', String(fault !== null));
}

$('apply-original').addEventListener('change', function () {
    var file = chosen('apply-original');
    if (file && ($('apply-name').value === '' || $('apply-name').value === view.suggestedName)) {
        view.suggestedName = patchedName(file.name);
        $('apply-name').value = view.suggestedName;
        showNameFault();
    }
});
$('apply-name').addEventListener('input', function () {
    showNameFault();
    if (view.kept !== null) nameSave();
    var link = $('apply-download');
    if (link.hidden || nameFault($('apply-name').value) !== null) return;
    link.download = $('apply-name').value;
    link.textContent = 'Download ' + link.download + ' (' + link.dataset.size + ' bytes)';
});
$('apply-name').addEventListener('keydown', function (event) {
    if (event.key === 'Enter') $('apply-run').click();
});

// The new file is made of slices of the original: the download fails if
// the original has changed since. A read of it before each download tells.
$('apply-download').addEventListener('click', function (event) {
    if (view.downloadChecked) {
        view.downloadChecked = false;
        return;
    }
    event.preventDefault();
    var original = chosen('apply-original');
    var link = $('apply-download');
    (original ? original.slice(0, 1).arrayBuffer() : Promise.reject()).then(function () {
        view.downloadChecked = true;
        link.click();
    }, function () {
        offerDownload('apply-download', null);
        $('apply-summary').textContent = 'The original file changed since the new file was made from it, and the ' +
            'download would fail: choose the original again and apply again.';
        $('apply-result').focus();
    });
});

// The new file is written where a user chooses, where the browser lets
// the page write a file itself (the File System Access API): into a folder,
// under its name, as the original's bytes, read once as a stream, with the
// changed pieces put in. So the browser holds those pieces and no more,
// whatever the file's size. A folder is chosen, not a file: the browser
// empties the file a save dialog picks at once, the original too were it
// picked, before the page has read a byte of it. A file of the name that
// is in the folder already is never replaced (docs/design.md).
function canSave() {
    return typeof window.showDirectoryPicker === 'function';
}

function saved(text) {
    $('apply-summary').textContent = text;
    $('apply-result').focus();
}

$('apply-save').addEventListener('click', function () {
    var name = nameFault($('apply-name').value) === null ? $('apply-name').value : view.keptName;
    var original = chosen('apply-original');
    var folder = null, target = null, writable = null;
    window.showDirectoryPicker({ id: 'brenvold-new', mode: 'readwrite' }).then(function (picked) {
        folder = picked;
        return folder.getFileHandle(name).then(function () {
            folder = null;  // not ours to remove
            throw new Error('A file named ' + name + ' is in that folder already, and is not replaced: nothing was ' +
                            'saved. Give the new file another name, or choose another folder.');
        }, function (error) {
            if (error.name !== 'NotFoundError') throw error;
        });
    }).then(function () {
        return folder.getFileHandle(name, { create: true });
    }).then(function (handle) {
        target = handle;
        return target.createWritable();
    }).then(function (stream) {
        writable = stream;
        return controller.start({ type: Message.SAVE }, 'Saving ' + name, function (bytes) {
            return writable.write(bytes);
        });
    }).then(function (done) {
        // What is at the name until the close is the empty file made for
        // it: anything else there came since, and is not replaced.
        return target.getFile().then(function (there) {
            if (there.size !== 0) {
                target = null;
                throw new Error('A file named ' + name + ' appeared in that folder while the new file was being ' +
                                'written, and is not replaced: nothing was saved.');
            }
            return writable.close();
        }).then(function () {
            writable = null;
            // Saved: the pieces kept for it are let go.
            offerSave(null);
            saved('Saved ' + name + ' (' + done.size.toLocaleString('en') + ' bytes) in the folder chosen.');
        });
    }).catch(function (error) {
        if (error.name === 'AbortError' && folder === null) return;  // no folder chosen
        // Nothing is left behind: what was written goes, and so does the
        // empty file made for the name, if it is still that.
        var undone = writable === null ? Promise.resolve() : writable.abort().catch(function () {});
        if (target !== null && folder !== null) {
            undone = undone.then(function () { return target.getFile(); }).then(function (there) {
                if (there.size === 0) return folder.removeEntry(name);
            }).catch(function () {});
        }
        return undone.then(function () {
            return original ? original.slice(0, 1).arrayBuffer() : Promise.reject();
        }).then(function () {
            saved(view.kept === null ? error.message + ' Apply again to save the new file.' :
                error.name === 'Error' ? error.message : name + ' could not be saved (' + error.message +
                '): nothing was saved.');
        }, function () {
            offerSave(null);
            saved('The original file changed since the new file was made from it: nothing was saved. Choose the ' +
                  'original again and apply again.');
        });
    });
});

$('apply-run').addEventListener('click', function () {
    offerDownload('apply-download', null);
    offerSave(null);
    if (!need('apply', [['original', 'original file'], ['patch', 'patch file']])) return;
    var name = $('apply-name').value;
    var fault = nameFault(name);
    if (fault !== null) {
        $('apply-result').hidden = false;
        $('apply-output').textContent = fault;
        $('apply-summary').textContent = '';
        $('apply-result').focus();
        return;
    }
    var job = { type: Message.RUN, program: 'brenvold-apply',
                args: [{ file: 'original' }, { name: name }, { file: 'patch' }],
                keepReads: true, keepNew: canSave(),
                files: { original: chosen('apply-original'), patch: chosen('apply-patch') } };
    runProgram('apply', job, 'Applying').then(function (done) {
        if (!done) return;
        if (done.status === 0 && done.kept !== undefined) {
            view.keptName = name;
            offerSave(done.kept);
            $('apply-summary').textContent = 'Not saved yet: "written" above means that the new file is made, in ' +
                'this page; it is written on your disk only when you press Save, into a folder that you choose. Its ' +
                'name can still be changed above, and a file of that name already in the folder is not replaced. ' +
                'It is made from the original as it was chosen: if the original changes before it is saved, the ' +
                'save fails, and the original must be chosen and the patch applied again.';
        } else if (done.status === 0 && done.download) {
            offerDownload('apply-download', done.download, nameFault($('apply-name').value) === null ?
                $('apply-name').value : name);
            $('apply-summary').textContent = 'Not downloaded yet: "written" above means that the new file is made, ' +
                'in this page; it is on your disk once you download it. Its name can still be changed above. It is made ' +
                'from the original as it was chosen: if the original changes before the download is saved, the ' +
                'download fails, and the original must be chosen and the patch applied again.';
        } else {
            $('apply-summary').textContent = 'Nothing was written.';
        }
    });
});

// Served over http(s), the page keeps its own files for use offline and
// can be installed (sw.js, manifest.webmanifest); from the disk it needs
// neither.
if (/^https?:$/.test(location.protocol) && navigator.serviceWorker)
    navigator.serviceWorker.register('sw.js').catch(function () {});
