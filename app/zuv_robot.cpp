// The panel on the robot's real parallel port.
#include "PanelApplication.h"
#include "PortWrite.h"
#include "RobotPortStartup.h"
#include "StandardDescriptors.h"

int main(int argc, char* argv[]) {
    zuv::EnsureStandardDescriptors();
    zuv::PanelApplication application(argc, argv);
    std::optional<zuv::ParportDevice> port = zuv::OpenRobotPortOrExplain();
    if (!port)
        return 1;
    zuv::PortBinding binding(*port);
    return application.Run();
}
