#pragma once

#include <cstdarg>
#include <string>

// The program log: one text file (truncated when opened) and standard error, one line per
// message. Every record is flushed, so a crash loses no line.

// Opens dir + separator + fileName (no separator is added when dir is empty or ends with
// '/' or '\\'; an empty fileName becomes the local time as "%Y-%m-%d-%H-%M-%S.log") and
// attaches the log sink. Called once per run (a later call moves the log to the new file).
// The path is returned.
std::string initLog(const std::string& dir, const std::string& fileName);

// Log printer for the engine's and the media library's hooks: one record per call, without
// the message's last newline. Texts longer than 16383 characters are cut. Returns 0.
int logFilePrintf(const char* format, va_list args);

// FFmpeg log callback: messages up to the information level, "[component] " in front of
// each line; partial lines are held until their newline arrives.
void ffmpegLogCallback(void* avcl, int level, const char* fmt, va_list vl);
