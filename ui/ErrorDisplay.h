#pragma once

#include <QString>

#include <exception>
#include <utility>

namespace zuv {

// The text shown for an exception: its message, with a full stop appended
// when the last character sorts after '.' ("abc" -> "abc.", "abc!" stays).
QString ErrorMessageText(const QString& message);

// The application's title as derived from its executable's file name: up to
// the first full stop, every letter after the first in lower case.
QString ApplicationTitleFor(const QString& executableFileName);

// This program's title, from the running executable.
QString ApplicationTitle();

// Reports `text` on standard error and in a modal message box with the error
// icon, one OK button and the application's title as its caption; on standard
// error only once the program has been asked to stop.
void ShowError(const QString& text);

// Reports why the program does not start, as ShowError does, except that no
// box is shown on a platform that draws windows where nobody sees them
// (offscreen, minimal): nobody could answer it, and the program would never
// end. Standard error carries the whole message there.
void ShowStartupRefusal(const QString& text);

// Shows the exception's message, by the rule of ErrorMessageText, with ShowError.
void ShowException(const std::exception& e);

// Runs `action`; an exception escaping it is shown, and the caller carries on.
// The one place where handlers' exceptions stop: Qt's widgets are not
// exception-safe, so none may travel through the event loop.
template <typename Action> void ShowingExceptions(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

} // namespace zuv
