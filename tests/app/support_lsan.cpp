// Qt's X11 platform keeps a D-Bus connection and the font cache open to the end of the
// process; the libraries never release them. Keep them out of the leak report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
