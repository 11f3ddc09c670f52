// A program whose thread spins for ever at the priority the panel lends to its
// steps: what a fault in a command would do. The kernel must stop it.
#include "PriorityLender.h"
#include "RealtimeRunTime.h"

#include <sys/resource.h>

int main() {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (zuv::CapRealtimeRunTime() != 0)
        return 2;
    zuv::PriorityLender lender;
    if (lender.makeRealtime(1) != 0)
        return 3;
    const zuv::PriorityLender::Loan loan = lender.lend();
    volatile bool spinning = true;
    while (spinning) {
    }
}
