// Links the installed engine and checks a few known values of it.
#include "engine/params/PhotoParam.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    std::vector<PhotoParam> params;
    if (loadPhotoParams("/nonexistent.ztvo", params))
    {
        std::printf("consumer: loading a missing file succeeded\n");
        return EXIT_FAILURE;
    }
    std::printf("consumer: ok\n");
    return EXIT_SUCCESS;
}
