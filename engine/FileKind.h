#pragma once

#include <QString>

#include <optional>

// What kind of file an open descriptor refers to, for the open checks of the
// source and the target. Unix only.
namespace file_kind {

enum class Kind { Regular, BlockDevice, CharacterDevice, Terminal, Pipe, Socket, Folder, Other };

Kind of(int fd);

// The kind of the file `path` names, links followed, found without opening
// it (so a terminal shows as a character device); none when nothing is there.
std::optional<Kind> ofPath(const QString& path);

// "a FIFO or pipe", "a folder", ...: what to call a kind in a reason.
QString describe(Kind kind);

// The system's text for an errno value.
QString systemReason(int error);

} // namespace file_kind
