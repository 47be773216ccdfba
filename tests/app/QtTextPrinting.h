#pragma once

// GoogleTest prints a QString, alone or in a QStringList, as its text: UTF-8 in quotes, in
// place of its characters' bytes. Every test program of this folder includes it (most through
// GuiTestUtil.h), so that a text prints the same way in all of them.

#include <QString>

#include <ostream>

// Global, where QString is, so that GoogleTest finds it by argument-dependent lookup.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
