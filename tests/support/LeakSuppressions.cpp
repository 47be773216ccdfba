// Linked into every test program of the sanitizer tree by ztvo_tests: the suppressions of
// lsan.supp, which the build turns into the string included here.
extern "C" const char* __lsan_default_suppressions()
{
    return
#include "LeakSuppressions.inc"
        ;
}
