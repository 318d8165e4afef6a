#ifndef EXITSTATUS_H
#define EXITSTATUS_H

// How the program ends: its exit status, the same on every system. main
// decides the two configuration statuses before a session exists. The service
// restarts after StepFailed only: every other status is final.
enum ExitStatus : int {
    StepConfirmed = 0,
    ConfigUnreadable = 1,
    StepFailed = 2,
    EarlierStepUnconfirmed = 3,
    // Stopped (SIGTERM, Ctrl+C) before the event step began.
    StoppedBeforeStep = 6,
    // Another tarvel works in the same folders.
    AnotherInstance = 7,
    // The record of the event step cannot be read or kept.
    RecordUnusable = 8,
    // LFS closed the connection before answering: the admin password.
    PasswordRefused = 9,
    // The event instant passed longer ago than timer.late_limit allows.
    TooLate = 10,
    // The -1 of a configuration mistake.
    ConfigInvalid = 255,
};

#endif
