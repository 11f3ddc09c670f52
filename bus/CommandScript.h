#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

namespace zuv {

// One line of what zuv-robot-comando is asked to do: a row of
// ScriptableCommands, or the stop.
struct ScriptStop {
    friend bool operator==(const ScriptStop&, const ScriptStop&) = default;
};
using ScriptStep = std::variant<std::size_t, ScriptStop>;

// The steps of a script, in order, or why it cannot be played (Italian, with
// where the fault is); nothing is played of a script with a fault.
struct CommandScript {
    std::vector<ScriptStep> steps;
    std::optional<QString> fault;
};

// Words as given on the command line, one step each; a word's case does not
// matter ("Avanti" is "avanti").
CommandScript ParseCommandWords(const QStringList& words);

// A script's text: one word a line; blank lines and what follows a '#' are
// left out. `source` names it in a fault ("percorso.txt", "lo standard input").
CommandScript ParseCommandLines(const QString& text, const QString& source);

// The words a script may use, for the help and the faults: "avanti, indietro, ...".
QString ScriptWordsList();

// The bus method a step calls.
QString MethodOf(const ScriptStep& step);

// The word of a step, as a script writes it.
QString WordOf(const ScriptStep& step);

} // namespace zuv
