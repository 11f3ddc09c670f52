// The panel on the simulated port: every write is printed on standard output
// and shown in the port monitor beside the panel.
#include "PanelApplication.h"
#include "Simulator.h"
#include "SimulatorOptions.h"
#include "StandardDescriptors.h"

int main(int argc, char* argv[]) {
    zuv::EnsureStandardDescriptors();
    const auto parsed = zuv::ParseSimulatorOptions(argc, argv);
    if (const int* exitCode = std::get_if<int>(&parsed))
        return *exitCode;
    zuv::PanelApplication application(argc, argv);
    zuv::Simulator simulator;
    if (const std::optional<int> exitCode = simulator.configure(std::get<0>(parsed)))
        return *exitCode;
    simulator.showStepScheduling(application.stepScheduling());
    return application.run(simulator.port());
}
