// The panel on the simulated port: every write is printed on standard output
// and shown in the port monitor beside the panel.
#include "PanelApplication.h"
#include "PortWrite.h"
#include "Simulator.h"

int main(int argc, char* argv[]) {
    zuv::PanelApplication application(argc, argv);
    zuv::Simulator simulator;
    if (const std::optional<int> exitCode = simulator.Configure(argc, argv))
        return *exitCode;
    zuv::PortBinding binding(simulator.port());
    return application.Run();
}
