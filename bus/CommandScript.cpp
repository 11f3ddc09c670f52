/*
 * Turns the words of a script into steps and steps back into words and bus method names. A step is
 * either a row index into ScriptableCommands or the stop. Both parsers look words up through
 * StepNamed and are all or nothing: the first bad word sets the fault, clears the steps gathered
 * so far and ends the parse.
 */
#include "CommandScript.h"

#include "ScriptableCommands.h"

#include <QRegularExpression>

#include <optional>

namespace zuv {

namespace {

// The position in the table is the step itself: "Destra" is lowered to "destra", found at row 2,
// and gives ScriptStep{2}. The stop is not in the table, so it is compared on its own after the
// loop.
std::optional<ScriptStep> StepNamed(const QString& word) {
    const QByteArray lower = word.toLower().toUtf8();
    // The view points into `lower`, which therefore has to stay a named local for as long as
    // `name` is used.
    const std::string_view name(lower.constData(), static_cast<std::size_t>(lower.size()));
    for (std::size_t row = 0; row < ScriptableCommands.size(); ++row)
        if (ScriptableCommands[row].word == name)
            return ScriptStep{row};
    if (name == StopWord)
        return ScriptStep{ScriptStop{}};
    return std::nullopt;
}

QString NotACommand(const QString& word, const QString& where) {
    // One arg call with three strings replaces them in a single pass, so a "%2" typed inside the
    // word is shown as typed.
    return QStringLiteral("«%1» (%2) non è un comando; i comandi sono: %3.")
        .arg(word, where, ScriptWordsList());
}

QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

CommandScript ParseCommandWords(const QStringList& words) {
    CommandScript script;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const std::optional<ScriptStep> step = StepNamed(words[i]);
        if (!step) {
            script.fault = NotACommand(words[i], QStringLiteral("argomento %1").arg(i + 1));
            script.steps.clear();
            return script;
        }
        script.steps.push_back(*step);
    }
    return script;
}

CommandScript ParseCommandLines(const QString& text, const QString& source) {
    CommandScript script;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Keeps what stands before the first '#': "avanti # via" gives "avanti". Trimming also
        // drops the '\r' left by a file with CRLF line ends.
        const QString line = lines[i].section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        // Blank and comment lines count too, so the number is the line's place in the file, from
        // 1.
        const QString where = QStringLiteral("%1, riga %2").arg(source).arg(i + 1);
        // The ends are already trimmed, so white space still here lies between two words, as in
        // "avanti destra".
        if (line.contains(QRegularExpression(QStringLiteral("\\s")))) {
            script.fault = QStringLiteral("%1: «%2» ha più di un comando; ne va uno per riga.")
                               .arg(where, line);
            script.steps.clear();
            return script;
        }
        const std::optional<ScriptStep> step = StepNamed(line);
        if (!step) {
            script.fault = NotACommand(line, where);
            script.steps.clear();
            return script;
        }
        script.steps.push_back(*step);
    }
    return script;
}

QString ScriptWordsList() {
    QStringList words;
    for (const ScriptableCommand& command : ScriptableCommands)
        words << FromView(command.word);
    words << FromView(StopWord);
    return words.join(QStringLiteral(", "));
}

QString MethodOf(const ScriptStep& step) {
    // get_if gives null when the step holds the other alternative; there are only two, so falling
    // through means the stop.
    if (const std::size_t* row = std::get_if<std::size_t>(&step))
        return FromView(ScriptableCommands[*row].method);
    return FromView(StopMethod);
}

QString WordOf(const ScriptStep& step) {
    if (const std::size_t* row = std::get_if<std::size_t>(&step))
        return FromView(ScriptableCommands[*row].word);
    return FromView(StopWord);
}

} // namespace zuv
