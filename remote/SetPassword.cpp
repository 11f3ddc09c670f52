#include "SetPassword.h"

#include "InterruptedCalls.h"
#include "RemotePassword.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace zuv {

namespace {

// getpass(3) turns the terminal's echo off and reads /dev/tty; its buffer
// is wiped once copied.
std::string AskOnTerminal(const char* prompt) {
    char* typed = ::getpass(prompt);
    if (typed == nullptr)
        return {};
    std::string password(typed);
    OPENSSL_cleanse(typed, password.size());
    return password;
}

// One line from standard input, without its newline; whether there was one.
bool ReadLine(std::string& line) {
    line.clear();
    char c = 0;
    for (;;) {
        const ssize_t got = RetryInterrupted([&] { return ::read(STDIN_FILENO, &c, 1); });
        if (got <= 0)
            return !line.empty();
        if (c == '\n')
            return true;
        if (line.size() > LongestPassword)
            return true;
        line += c;
    }
}

} // namespace

int SetPasswordCommand(const std::string& path) {
    std::string password;
    if (::isatty(STDIN_FILENO) == 1) {
        password = AskOnTerminal("Nuova password del pannello remoto: ");
        const std::string again = AskOnTerminal("Ripeterla: ");
        if (password != again) {
            std::fputs("zuv-robot-remoto: le due password sono diverse; nulla è cambiato.\n",
                       stderr);
            return 1;
        }
    } else if (!ReadLine(password)) {
        std::fputs("zuv-robot-remoto: nessuna password sullo standard input; nulla è cambiato.\n",
                   stderr);
        return 1;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    const std::string problem = PasswordProblem(password);
    if (!problem.empty()) {
        std::fprintf(stderr, "zuv-robot-remoto: %s; nulla è cambiato.\n", problem.c_str());
        return 1;
    }
    try {
        WritePasswordFile(path, PasswordRecord(password));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zuv-robot-remoto: %s; nulla è cambiato.\n", e.what());
        return 1;
    }
    OPENSSL_cleanse(password.data(), password.size());
    std::fprintf(stderr,
                 "zuv-robot-remoto: password impostata in %s (solo l'utente può leggerlo). "
                 "Vale dal prossimo avvio di zuv-robot-remoto.\n",
                 path.c_str());
    return 0;
}

} // namespace zuv
