// A run whose reads waited has not ended when callMain returns: the
// promise of its end, once its main has returned, ended as callMain would
// end it, or called exit; null for a run that has ended already.
Module['ended'] = function () {
    if (!Asyncify.currData) return null;
    return Asyncify.whenDone().then(function (status) { exit(status, /* implicit = */ true); }).catch(function (e) {
        if (!(e instanceof ExitStatus)) throw e;
    });
};
