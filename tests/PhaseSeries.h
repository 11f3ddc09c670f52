#pragma once

#include "MotionCommand.h"

#include <QList>

// A series of data-register values, written as the tests of the step models
// build them: a command's four patterns, or the release.
inline QList<int> Play(zuv::MotionCommand command) {
    const zuv::PhasePatterns& row = zuv::PatternsOf(command);
    return QList<int>(row.begin(), row.end());
}

inline const QList<int> Release{0x00};
