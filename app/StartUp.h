#pragma once

#include <QString>

class QApplication;

// Smallest total memory of a GPU that the program accepts, in bytes.
constexpr unsigned long long kMinDeviceMemory = 912680550ULL;

// True when the GPU driver starts, reports at least one device, and every device has at
// least kMinDeviceMemory bytes.
bool checkCudaDevices();

// Text of the box shown when checkCudaDevices fails.
QString gpuRefusalText();

// Qt's plug-in folder of the program: "plugins" beside the executable.
QString pluginFolder();

// The start of the program between the application object and the main window: name,
// style sheet, English status messages, the GPU check (on failure: the refusal box, then
// false, and nothing else is done), window icon, program and application data folders,
// the program log and the log printers of the engine, the media library and FFmpeg.
bool startApplication(QApplication& app);

// Makes SIGTERM, SIGINT and SIGHUP end the program whatever box is open
// (endForTerminationSignal), so that the main window is destroyed normally: the task's
// closeAll runs and the settings are saved.
void quitOnTerminationSignals();
// Closes every modal box and dialog and ends every event loop, for good: the program is to
// end. main then skips (or leaves) its event loop.
void endForTerminationSignal();
// True once endForTerminationSignal has run.
bool terminationRequested();
