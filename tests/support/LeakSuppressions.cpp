// Leak suppressions of every test program in the sanitizer tree (linked in by ztvo_tests).
// The font cache that Qt's widgets open through fontconfig is never released by the
// library itself; keep it out of the leak report of the widget tests.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
