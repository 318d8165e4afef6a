#ifndef VERBS_H
#define VERBS_H

#include <QByteArray>
#include <QStringList>

#include <vector>

class VerbCall;

// The verbs admins type in LFS after the prefix and the word, as one table:
// --help, --check and the usage reply list them from it, and admins' control
// runs what each does. A new verb is a row here and, when it changes the
// night, a method of Night (a fact of the record too, when it must outlive a
// restart).
struct Verb
{
    // What a verb is about: nothing of the night's (status), a step (the one
    // named, or the next one that has not run), or the rest of the night.
    enum class Subject { None, Step, Night };

    const char *name;
    // Its arguments as --help shows them, and what the usage reply shows.
    const char *arguments;
    const char *example;
    // What it does, for --help.
    const char *meaning;
    Subject subject;
    void (*run)(VerbCall &pCall);
};

const std::vector<Verb> &verbs();
// nullptr for a word that is no verb (matched without regard to case).
const Verb *verbNamed(const QByteArray &pWord);
// "status | delay | at | ...", in the table's order.
QString verbNames();
// The usage reply: "Use: !countdown status | delay 2 | ...; a step's name may
// follow the verb".
QString verbUsage(char pPrefix, const QByteArray &pWord);
// What delay and resume take: "2" (minutes), "1:30" (minutes and seconds)
// or "1:05:00", from 1 s to 24 h, in ms; -1 for anything else.
qint64 delayArgument(const QByteArray &pArgument);
// A line each, "  delay [STEP] D        ...", for --help.
QStringList verbHelpLines();

#endif
