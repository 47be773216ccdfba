#pragma once

#include <QString>

// The program folder: "Orbicast" in the user's Documents folder, with a trailing separator.
// It holds the program log and the settings file.
QString programFolder();

// The application data folder, with a trailing separator.
QString appDataFolder();

// Creates a folder with its parents when missing; true when it exists afterwards.
bool makeFolder(const QString& path);

// Folder of the running executable (from /proc/self/exe); usable before the application
// object exists. Empty when it cannot be found.
QString executableFolder();
