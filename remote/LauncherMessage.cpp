/*
 * Builds the whole line first and hands it to the kernel in one write, looping only when part of
 * it was taken.
 */
#include "LauncherMessage.h"

#include "InterruptedCalls.h"

#include <string>
#include <unistd.h>

namespace zuv {

void TellOperator(std::string_view text) {
    std::string line = "zuv-robot-remoto: ";
    line += text;
    if (line.back() != '\n')
        line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = RetryInterrupted(
            [&] { return ::write(STDERR_FILENO, line.data() + done, line.size() - done); });
        // A message that cannot be written is dropped; the connection goes on.
        if (wrote <= 0)
            return;
        done += static_cast<std::size_t>(wrote);
    }
}

} // namespace zuv
