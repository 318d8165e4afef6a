// Another process for the lock's tests: given a state folder and a
// configuration folder, it takes their lock as a tarvel would and prints
// "locked" or the line it got instead; with no folders it takes nothing, a
// live process that is no tarvel. Either way it stays until its standard input
// closes or it is killed, and so does its lock.
#include "session/InstanceLock.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    std::optional<InstanceLock> lock;
    QByteArray said = "idle";
    if (arguments.size() == 3) {
        lock.emplace(arguments.at(1), arguments.at(2));
        QString line;
        said = lock->acquire(&line) == InstanceLock::Locked ? QByteArray("locked") : line.toUtf8();
    }
    std::printf("%s\n", said.constData());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
