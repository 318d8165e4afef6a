#ifndef EXITSTATUS_H
#define EXITSTATUS_H

// How the program ends: its exit status, the same on every system. main
// decides the two configuration statuses before a session exists. The service
// restarts after StepFailed only: every other status is final.
enum ExitStatus : int {
    StepConfirmed = 0,
    ConfigUnreadable = 1,
    // Nothing went out (the host unreachable, the command file unreadable):
    // worth another try.
    StepFailed = 2,
    // The commands went out, or may have, and LFS never confirmed them: in this
    // run, or in an earlier one that the record tells of. A person must check
    // the host.
    StepUnconfirmed = 3,
    // LFS confirmed the step but rejected or did not know a command.
    CommandsRefused = 4,
    // An admin cancelled the event from inside LFS.
    CancelledByAdmin = 5,
    // Stopped (SIGTERM, Ctrl+C) before the event step began.
    StoppedBeforeStep = 6,
    // Another tarvel works in the same folders.
    AnotherInstance = 7,
    // The record of the event step cannot be read or kept; when it could not
    // note the start, nothing was sent.
    RecordUnusable = 8,
    // LFS closed the connection before answering: the admin password.
    PasswordRefused = 9,
    // The event instant passed longer ago than timer.late_limit allows.
    TooLate = 10,
    // LFS confirmed the commands, but did not show what they should do (a
    // race that starts): not in time, another session, or not known. Final:
    // sending /restart again could restart a race that did start late.
    EffectNotSeen = 11,
    // A step of a night could not be sent (its command file unreadable, the
    // connection given up after an earlier step went out) or waited in vain
    // for the step it follows: it is recorded as skipped. Final: a restart
    // would send it hours late.
    StepNotSent = 12,
    // The -1 of a configuration mistake.
    ConfigInvalid = 255,
};

#endif
