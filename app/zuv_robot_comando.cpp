// Plays commands on the running panel from a script or a terminal, over the
// session bus: zuv-robot-comando avanti avanti destra folle.
#include "CommandTool.h"
#include "StandardDescriptors.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    zuv::EnsureStandardDescriptors();
    const QCoreApplication application(argc, argv);
    return zuv::RunCommandTool(QCoreApplication::arguments());
}
