#pragma once

#include "Outcome.h"

#include <QString>

#include <optional>

// The line that tells in plain words how a run ended. `points` is the point
// count of a finished target, when it could be read back.
QString outcomeMessage(int code, const QString& source, const QString& target, std::optional<quint32> points = {});
