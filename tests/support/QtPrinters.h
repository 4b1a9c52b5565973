#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable GoogleTest output for Qt strings (found by argument-dependent lookup).
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << "{ ";
    for (const QString &s : list)
        *os << '"' << s.toStdString() << "\" ";
    *os << '}';
}
