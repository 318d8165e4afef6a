#include "MKeyFile/MKeyFile.h"
#include "Settings.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    try {
        const Settings settings;
        Q_UNUSED(settings)
    } catch (const MKeyFile::file_not_found &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
