#pragma once

#include <QImage>
#include <QString>

// Paths of background pictures come from scene files that can be edited or imported by hand.
// Opening one blindly can hang the caller (a device node, a FIFO) or exhaust memory (a huge
// file), so they are read only when they name a plain file of a sane size.
class UserFileCheck {
public:
    static constexpr qint64 kMaxImageBytes = 64LL * 1024 * 1024;

    // A regular, readable file (after following links) of at most `maxBytes` bytes; a look at the
    // path that tells why a file is refused, not a guard for a later open.
    static bool isLoadable(const QString &path, qint64 maxBytes);
    // The decoded picture, or a null image when what is opened is no plain file of a sane size or
    // does not decode.
    static QImage readImage(const QString &path);
};
