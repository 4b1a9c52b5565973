/*
 * Formats a GUID as zero-padded hexadecimal text, so a Data1 of 0x1A gives "0000001A".
 */
#include "platform/WinTypes.h"

namespace platform {

QString guidToString(const GUID &g)
{
    QString text = QStringLiteral("%1-%2-%3-")
                       .arg(g.Data1, 8, 16, QLatin1Char('0'))
                       .arg(g.Data2, 4, 16, QLatin1Char('0'))
                       .arg(g.Data3, 4, 16, QLatin1Char('0'));
    for (int i = 0; i < 8; ++i) {
        // Data4 spans the last two groups: bytes 0 and 1 make four digits, then the dash, then the
        // other six bytes make twelve.
        if (i == 2)
            text += QLatin1Char('-');
        text += QStringLiteral("%1").arg(g.Data4[i], 2, 16, QLatin1Char('0'));
    }
    return text.toUpper();
}

} // namespace platform
