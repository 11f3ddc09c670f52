#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zuv {

// What a script may ask of the panel: one row for each button that moves the
// robot or frees its motors, with the word the command-line tool takes, the
// bus method and the panel's button whose handler it runs. "esci!" is not
// among them: a script may not end the operator's program.
struct ScriptableCommand {
    std::string_view word;   // zuv-robot-comando's name for it
    std::string_view method; // it.zuv.Robot1's method
    std::string_view button; // the panel's button, by its object name
    bool steps;              // it plays steps, which a stop cuts short
};

inline constexpr std::array<ScriptableCommand, 9> ScriptableCommands{{
    {"avanti", "Avanti", "ButtonAvanti", true},
    {"indietro", "Indietro", "Button4", true},
    {"destra", "Destra", "Button1", true},
    {"sinistra", "Sinistra", "Button3", true},
    {"cingolo-sinistro-avanti", "CingoloSinistroAvanti", "Button8", true},
    {"cingolo-sinistro-indietro", "CingoloSinistroIndietro", "Button7", true},
    {"cingolo-destro-avanti", "CingoloDestroAvanti", "Button5", true},
    {"cingolo-destro-indietro", "CingoloDestroIndietro", "Button6", true},
    {"folle", "Folle", "btnRead", false},
}};

// The stop is no command of the queue: it acts at once, like Esc.
inline constexpr std::string_view StopWord = "ferma";
inline constexpr std::string_view StopMethod = "Ferma";

// The row whose method is `method`; none for any other name.
constexpr std::optional<std::size_t> ScriptableCommandByMethod(std::string_view method) {
    for (std::size_t row = 0; row < ScriptableCommands.size(); ++row)
        if (ScriptableCommands[row].method == method)
            return row;
    return std::nullopt;
}

} // namespace zuv
