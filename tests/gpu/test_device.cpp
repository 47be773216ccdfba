/*
 * Tests the simulated device queries. The default is one 4 GiB device of compute capability 7.5.
 * setSimulatedDevices sets the count and size, and an index outside [0, count) reports 0 bytes and
 * no capability.
 */
#include "platform/gpu/Device.h"

#include <gtest/gtest.h>

namespace
{

struct DeviceTest : ::testing::Test
{
    // Resetting after each test keeps one test's simulated devices from reaching the next.
    void TearDown() override { gpu::resetSimulatedDevices(); }
};

TEST_F(DeviceTest, DefaultIsOneDeviceOfFourGigabytes)
{
    EXPECT_EQ(gpu::getDeviceCount(), 1);
    EXPECT_EQ(gpu::getDeviceTotalMemory(0), std::size_t(4) << 30);
    int major = 0, minor = 0;
    EXPECT_TRUE(gpu::getComputeCapability(0, major, minor));
    EXPECT_EQ(major, 7);
    EXPECT_EQ(minor, 5);
}

TEST_F(DeviceTest, SimulatedCountAndMemory)
{
    struct Case
    {
        int count;
        std::size_t memory;
    };
    const Case cases[] = {{0, 0}, {0, std::size_t(8) << 30}, {2, 912680549}, {3, std::size_t(12) << 30}};
    for (const Case& c : cases)
    {
        gpu::setSimulatedDevices(c.count, c.memory);
        EXPECT_EQ(gpu::getDeviceCount(), c.count);
        int major = 0, minor = 0;
        // d runs from one below to one past the valid range, covering both out-of-range sides.
        for (int d = -1; d <= c.count; ++d)
        {
            const bool valid = d >= 0 && d < c.count;
            EXPECT_EQ(gpu::getDeviceTotalMemory(d), valid ? c.memory : 0) << d;
            EXPECT_EQ(gpu::getComputeCapability(d, major, minor), valid) << d;
        }
    }
    gpu::resetSimulatedDevices();
    EXPECT_EQ(gpu::getDeviceCount(), 1);
}

} // namespace
