#include "avp/VideoStreamWriter.h"

#include <cmath>

namespace avp
{

bool frameRateToFraction(double frameRate, int& frameRateNum, int& frameRateDen, const char* caller)
{
    int n = int(frameRate + 0.5);
    if (std::fabs(n - frameRate) < 0.0001)
    {
        frameRateNum = n;
        frameRateDen = 1;
        return true;
    }
    n = int(frameRate * 1.001 + 0.5) * 1000;
    if (std::fabs(n - frameRate * 1001) < 10)
    {
        frameRateNum = n;
        frameRateDen = 1001;
        return true;
    }
    logPrintf("Error in %s, input fps converted to fractional %d / %d, invalid, denominator "
              "should be 1 or 1001, add video stream failed.\n",
        caller, int(frameRate * 10000 + 0.5), 10000);
    return false;
}

} // namespace avp
